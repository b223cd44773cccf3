// The thread executor when the workers it counts as running are stuck in their items: an idle
// worker joins past the concurrency to keep the queue moving, and once the stuck ones come
// back the pool runs no more workers at once than its concurrency again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "ExecutorTestSupport.h"
#include "engine/DnThreadExecutor.h"

using namespace exectest;

namespace {

// Counts the items inside their handlers and the most seen at once.
struct TRunningCount {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void Enter() {
    const int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
  }
  void Leave() { --now; }
};

// A pool of `workers`, all asleep, that keeps `concurrency` running when it has the choice.
void StartIdlePool(TDnThreadExecutor& pool, int32_t workers, int32_t concurrency) {
  pool.UseFixedPool(workers);
  pool.SetConcurrency(concurrency);
  pool.SwitchPool(true);
  ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == workers; }));
}

// Posts an item that counts itself running, says it has started and waits at gate.
void PostStuck(TDnThreadExecutor& pool, TRunningCount& running, TGate& gate, std::atomic<bool>& started) {
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
    running.Enter();
    started = true;
    gate.Wait();
    running.Leave();
  }));
}

}  // namespace

// A worker that joined past a stall stands in for a stuck one only while that one is stuck.
// Concurrency 1: the first item sticks, a joiner takes the second and sticks too, a second
// joiner takes the third. When the first two come back, the one still running is all the
// concurrency allows: neither of them may take the next item beside it.
TEST(ExecutorStalls, WorkersBackFromAStallStepAsideForTheOneThatStoodInForThem) {
  TDnThreadExecutor pool;
  StartIdlePool(pool, 4, 1);
  TRunningCount running;
  TGate gates[3];
  std::atomic<bool> started[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    PostStuck(pool, running, gates[i], started[i]);
    // Each item after the first waits until an idle worker sees the queue stalled.
    ASSERT_TRUE(WaitUntil([&] { return started[i].load(); })) << "item " << i;
  }
  ASSERT_EQ(pool.StallJoinCount(), 2u);
  ASSERT_EQ(pool.SleepingCount(), 1);
  running.most = 0;  // from here on: how many run beside the last joiner's item

  std::atomic<int> done{0};
  constexpr int kItems = 4;
  for (int i = 0; i < kItems; ++i)
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
      running.Enter();
      running.Leave();
      ++done;
    }));
  // The first stuck worker comes back, then the first joiner, each finding items waiting
  // while the second joiner still runs.
  gates[0].Open();
  ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 2 || done.load() > 0; }));
  gates[1].Open();
  ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 3 || done.load() == kItems; }));
  gates[2].Open();
  EXPECT_TRUE(WaitUntil([&] { return done.load() == kItems; }));
  // Another join is the pool keeping the queue alive on a machine too slow to reach the
  // gates within an idle check, and it says so.
  const int extraJoins = static_cast<int>(pool.StallJoinCount()) - 2;
  pool.SwitchPool(false);
  EXPECT_LE(running.most.load(), 1 + extraJoins);
}

// Once a stall has been seen, the stuck workers no longer fill the concurrency: an item
// posted while they are still stuck wakes a worker at once, as in a pool with nobody busy,
// instead of waiting for an idle worker's next check to find the queue stalled again.
TEST(ExecutorStalls, ItemsPostedWhileTheRunningWorkersAreStuckWakeAWorkerAtOnce) {
  TDnThreadExecutor pool;
  StartIdlePool(pool, 4, 2);
  TRunningCount running;
  TGate gate;
  std::atomic<bool> started[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    PostStuck(pool, running, gate, started[i]);
    ASSERT_TRUE(WaitUntil([&] { return started[i].load(); }));
  }
  // The first item behind them is taken when an idle worker finds the queue stalled.
  std::atomic<bool> firstRan{false};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { firstRan = true; }));
  ASSERT_TRUE(WaitUntil([&] { return firstRan.load(); }));
  ASSERT_EQ(pool.StallJoinCount(), 1u);

  for (int i = 0; i < 8; ++i) {
    // Its worker asleep again, and nobody else busy but the stuck two.
    ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 2; })) << "item " << i;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { ran = true; }));
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); })) << "item " << i;
  }
  // Woken by their posts, none of them waited for a stall to be seen.
  EXPECT_EQ(pool.StallJoinCount(), 1u);
  gate.Open();
  pool.SwitchPool(false);
}
