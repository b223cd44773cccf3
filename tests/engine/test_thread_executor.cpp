#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "engine/DnThreadExecutor.h"

using namespace exectest;

namespace {

// Threads of this process right now.
int ProcessThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A pool of one worker that stays while idle, for tests about order and refusal.
void MakeSingleWorker(TDnThreadExecutor& pool) {
  pool.SetMaxThread(1);
  pool.SetMinThread(1);
  pool.SwitchPool(true);
}

// Posts an item that signals it has started and then waits at gate.
void PostBlocker(TDnThreadExecutor& pool, TGate& gate, std::atomic<bool>& started,
                 std::atomic<int>* destroyed = nullptr) {
  ASSERT_TRUE(Post(
      pool,
      [&](TDnThreadContext*) {
        started = true;
        gate.Wait();
      },
      destroyed));
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
}

}  // namespace

TEST(ThreadExecutor, RejectsInvalidThreadLimitsAndKeepsOldValues) {
  struct Case {
    const char* what;
    int32_t min, max;  // the limits in place before the bad value
    bool setMin;
    int32_t value;
  };
  const Case cases[] = {
      {"MinThread above MaxThread", 0, 4, true, 5},
      {"negative MinThread", 1, 4, true, -1},
      {"negative MaxThread", 0, 4, false, -1},
      {"MaxThread below MinThread", 3, 4, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDnThreadExecutor pool;
    pool.SetMaxThread(c.max);
    pool.SetMinThread(c.min);
    try {
      if (c.setMin)
        pool.SetMinThread(c.value);
      else
        pool.SetMaxThread(c.value);
      ADD_FAILURE() << "no exception";
    } catch (const EDnException& e) {
      EXPECT_EQ(e.ErrorCode, ErrInvalidParameter);
      EXPECT_EQ(e.ErrorSubCode, 0);
      EXPECT_STREQ(e.what(), "Invalid parameter passed to function.");
    }
    EXPECT_EQ(pool.MinThread(), c.min);
    EXPECT_EQ(pool.MaxThread(), c.max);
  }
  TDnThreadExecutor pool;
  pool.SetMaxThread(4);
  pool.SetMinThread(4);  // equal limits are what the driver uses
  EXPECT_EQ(pool.MinThread(), 4);
  EXPECT_EQ(pool.MaxThread(), 4);
}

// One name, one behaviour: the pool is switched only by SwitchPool; the component's
// SetActive/Active are not reachable through the thread executor's own type, where they would
// look like the pool's switch and only touch the inert flag.
template <class T>
concept OffersComponentSwitch = requires(T& t) {
  t.SetActive(true);
  t.Active();
};
static_assert(!OffersComponentSwitch<TDnThreadExecutor>);
static_assert(OffersComponentSwitch<TDnAbstractExecutor>);

TEST(ThreadExecutor, ComponentFlagStaysFalseWhileThePoolRuns) {
  TDnThreadExecutor pool;
  TDnAbstractExecutor& asExecutor = pool;
  asExecutor.SetActive(true);  // what a caller holding the base type can do: nothing
  EXPECT_FALSE(asExecutor.Active());
  EXPECT_FALSE(pool.PoolActive());

  pool.SwitchPool(true);
  EXPECT_TRUE(pool.PoolActive());
  EXPECT_FALSE(asExecutor.Active());

  // The reactor switches its executor's component flag off at its own switch-off.
  asExecutor.SetActive(false);
  static_cast<TDnComponent&>(pool).SetActive(true);
  EXPECT_FALSE(asExecutor.Active());
  EXPECT_TRUE(pool.PoolActive());
  std::atomic<bool> ran{false};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { ran = true; }));
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));

  pool.SwitchPool(false);
  EXPECT_FALSE(pool.PoolActive());
}

TEST(ThreadExecutor, FullQueueRefusesAndReleasesTheItem) {
  TDnThreadExecutor pool;
  pool.SetMaxQueueSize(2);
  MakeSingleWorker(pool);
  TGate gate;
  std::atomic<bool> started{false};
  PostBlocker(pool, gate, started);

  std::atomic<int> ran{0}, destroyed{0}, refusedRan{0}, refusedDestroyed{0};
  auto count = [&](TDnThreadContext*) { ran++; };
  EXPECT_TRUE(Post(pool, count, &destroyed));
  EXPECT_TRUE(Post(pool, count, &destroyed));
  EXPECT_EQ(pool.QueueCount(), 2);
  EXPECT_FALSE(Post(pool, [&](TDnThreadContext*) { refusedRan++; }, &refusedDestroyed));
  EXPECT_EQ(refusedDestroyed.load(), 1);  // released at once, never run

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 2; }));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(refusedRan.load(), 0);
  pool.SwitchPool(false);
}

TEST(ThreadExecutor, OverloadPolicyDecidesWhenEveryAllowedWorkerIsBusy) {
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "RefuseOverload" : "queue on overload");
    TDnThreadExecutor pool;
    pool.SetRefuseOverload(refuse);
    MakeSingleWorker(pool);
    TGate gate;
    std::atomic<bool> started{false}, firstDone{false}, secondRan{false}, secondAfterFirst{false};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
      started = true;
      gate.Wait();
      firstDone = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    std::atomic<int> destroyed{0};
    const bool accepted = Post(
        pool,
        [&](TDnThreadContext*) {
          secondAfterFirst = firstDone.load();
          secondRan = true;
        },
        &destroyed);
    EXPECT_EQ(accepted, !refuse);
    EXPECT_EQ(pool.WorkerCount(), 1);  // MaxThread holds
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 1; }));
    EXPECT_EQ(secondRan.load(), !refuse);
    if (!refuse) {
      EXPECT_TRUE(secondAfterFirst.load());
    }
    pool.SwitchPool(false);
  }
}

TEST(ThreadExecutor, GrowsOneWorkerPerBusyPostUpToMaxThreadAndShrinksWhenIdle) {
  TDnThreadExecutor pool;
  pool.SetMaxThread(3);
  pool.SetMinThread(1);
  std::atomic<int> removed{0};
  pool.OnThreadRemove = [&](TDnThreadExecutor*, TDnWorkerThread*, TDnThreadContext*) {
    removed++;
    return true;
  };
  pool.SwitchPool(true);
  EXPECT_EQ(pool.WorkerCount(), 0);  // no PreCreateThreads: starts empty

  TGate gate;
  std::atomic<int> started{0}, destroyed{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Post(
        pool,
        [&](TDnThreadContext*) {
          started++;
          gate.Wait();
        },
        &destroyed));
    if (i < 3) {
      EXPECT_EQ(pool.WorkerCount(), i + 1);  // the post itself created the worker
      ASSERT_TRUE(WaitUntil([&] { return started.load() == i + 1; }));
    }
  }
  EXPECT_EQ(pool.WorkerCount(), 3);
  EXPECT_EQ(pool.QueueCount(), 2);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 5; }));
  // Idle workers above MinThread retire by themselves.
  EXPECT_TRUE(WaitUntil([&] { return pool.WorkerCount() == 1 && removed.load() == 2; }));
  pool.SwitchPool(false);
  EXPECT_EQ(removed.load(), 3);
}

TEST(ThreadExecutor, RefusedWorkerCreationLeavesItemsWaitingUntilAWorkerExists) {
  TLogCapture log;
  TDnThreadExecutor pool;
  pool.Logger.Set(&log.Logger);
  bool allowThreads = false;
  pool.OnThreadCreate = [&](TDnThreadExecutor* p) {
    EXPECT_EQ(p, &pool);
    return allowThreads;
  };
  pool.SwitchPool(true);

  std::mutex orderMutex;
  std::vector<int> order;
  std::atomic<int> destroyed{0};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Post(
        pool,
        [&, i](TDnThreadContext*) {
          std::lock_guard<std::mutex> lock(orderMutex);
          order.push_back(i);
        },
        &destroyed));
  EXPECT_EQ(pool.WorkerCount(), 0);
  EXPECT_EQ(pool.QueueCount(), 3);
  EXPECT_EQ(log.Count("Cannot create thread."), 3);  // one line per attempt

  allowThreads = true;  // no worker exists, so nothing reads it concurrently
  EXPECT_TRUE(Post(
      pool,
      [&](TDnThreadContext*) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(3);
      },
      &destroyed));
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));  // first in, first out
  pool.SwitchPool(false);
}

TEST(ThreadExecutor, FailingItemIsLoggedAndTheWorkerGoesOn) {
  enum LoggerState { kActive, kInactive, kNone };
  for (LoggerState state : {kActive, kInactive, kNone}) {
    SCOPED_TRACE(state == kActive ? "active logger" : state == kInactive ? "inactive logger" : "no logger");
    TLogCapture log;
    if (state == kInactive) log.Logger.SetActive(false);
    TDnThreadExecutor pool;
    if (state != kNone) pool.Logger.Set(&log.Logger);
    MakeSingleWorker(pool);

    std::atomic<TDnThread*> failedOn{nullptr}, nextOn{nullptr};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
      failedOn = c->Thread;
      throw EDnException(ErrCannotParseHttpHeader, 0);
    }));
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) { nextOn = c->Thread; }));
    ASSERT_TRUE(WaitUntil([&] { return nextOn.load() != nullptr; }));
    EXPECT_EQ(nextOn.load(), failedOn.load());  // the same worker ran both
    pool.SwitchPool(false);
    EXPECT_EQ(log.Count("Cannot parse the HTTP header."), state == kActive ? 1 : 0);
  }
}

TEST(ThreadExecutor, ExceptionOfUnknownKindEndsOnlyThatWorker) {
  TDnThreadExecutor pool;
  MakeSingleWorker(pool);
  std::atomic<TDnThread*> failedOn{nullptr}, nextOn{nullptr};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
    failedOn = c->Thread;
    throw 42;
  }));
  ASSERT_TRUE(WaitUntil([&] { return failedOn.load() != nullptr && pool.WorkerCount() == 0; }));
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) { nextOn = c->Thread; }));
  EXPECT_TRUE(WaitUntil([&] { return nextOn.load() != nullptr; }));
  pool.SwitchPool(false);  // must not wait for the worker that ended
}

TEST(ThreadExecutor, SwitchingOffDropsQueuedItemsUnrunAfterTheBusyOneFinishes) {
  TDnThreadExecutor pool;
  MakeSingleWorker(pool);
  std::atomic<bool> started{false}, busyFinished{false};
  // The busy item holds on until the pool tells its worker to end, so the queue is surely
  // still full when the stop begins.
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
    started = true;
    WaitUntil([&] { return c->Thread->Terminated(); });
    busyFinished = true;
  }));
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  std::atomic<int> ran{0}, destroyed{0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { ran++; }, &destroyed));

  pool.SwitchPool(false);
  EXPECT_TRUE(busyFinished.load());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 3);  // released, not leaked
  EXPECT_EQ(pool.QueueCount(), 0);
  EXPECT_EQ(pool.WorkerCount(), 0);
}

TEST(ThreadExecutor, InactivePoolAcceptsWorkAndStopsItsWorkersWhenDestroyed) {
  std::atomic<int> destroyedContexts{0};
  std::atomic<bool> ran{false};
  {
    TDnThreadExecutor pool;
    pool.SetMinThread(1);  // keeps the worker alive while idle
    pool.OnDestroyContext = [&](TDnThreadContext* c) {
      delete c;
      destroyedContexts++;
    };
    EXPECT_FALSE(pool.PoolActive());
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { ran = true; }));
    EXPECT_EQ(pool.WorkerCount(), 1);
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
    EXPECT_FALSE(pool.PoolActive());
  }  // destruction ends the worker although the pool was never switched on
  EXPECT_EQ(destroyedContexts.load(), 1);
}

TEST(ThreadExecutor, PlainContextBelongsToItsWorker) {
  TDnThreadExecutor pool;
  pool.SwitchPool(true);
  std::atomic<bool> checked{false};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Thread, CurrentThread());
    EXPECT_EQ(CurrentContext(), c);
    auto* worker = dynamic_cast<TDnWorkerThread*>(c->Thread);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Executor, &pool);
    EXPECT_TRUE(worker->Busy.load());
    checked = true;
  }));
  EXPECT_TRUE(WaitUntil([&] { return checked.load(); }));
  pool.SwitchPool(false);  // the plain context is freed by the worker (LeakSanitizer watches)
}

// Workers asked to run below normal run five nice levels above the thread that made them,
// whatever that thread's own nice value; workers left at normal keep it.
TEST(ThreadExecutor, WorkersRunAtThePriorityAskedForRelativeToTheirCreator) {
  const auto niceOfThisThread = [] {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  const int creator = niceOfThisThread();
  for (const int priority : {platform::kThreadPriorityNormal, platform::kThreadPriorityBelowNormal}) {
    TDnThreadExecutor pool;
    pool.SetWorkerPriority(priority);
    pool.SwitchPool(true);
    std::atomic<int> seen{-100};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { seen = niceOfThisThread(); }));
    ASSERT_TRUE(WaitUntil([&] { return seen.load() != -100; }));
    EXPECT_EQ(seen.load(), std::min(creator - priority * 5, 19)) << "priority " << priority;
    pool.SwitchPool(false);
  }
}

namespace {
struct TAppContext : TDnThreadContext {
  TAppContext(TDnThread* thread, int serial) : TDnThreadContext(thread), serial(serial) {}
  std::thread::id createdOn;
  const int serial;  // contexts are told apart by this, never by address: a freed one's
                     // address is handed to the next one made
};

int SerialOf(TDnThreadContext* c) {
  auto* app = dynamic_cast<TAppContext*>(c);
  return app ? app->serial : -1;
}
}  // namespace

TEST(ThreadExecutor, ApplicationContextsAreMadeWhereSyncContextCreatingSaysAndHandedBack) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "made on the worker" : "made by the creating thread");
    TDnThreadExecutor pool;
    pool.SetSyncContextCreating(sync);
    pool.SetMinThread(2);
    pool.SetMaxThread(2);
    pool.SetPreCreateThreads(true);
    std::mutex m;
    int made = 0;
    std::multiset<int> destroyed, removedWith;
    pool.OnCreateContext = [&](TDnThread* thread) {
      std::lock_guard<std::mutex> lock(m);
      auto* c = new TAppContext(thread, ++made);
      c->createdOn = std::this_thread::get_id();
      return c;
    };
    pool.OnDestroyContext = [&](TDnThreadContext* c) {
      {
        std::lock_guard<std::mutex> lock(m);
        destroyed.insert(SerialOf(c));
      }
      delete c;
    };
    pool.OnThreadRemove = [&](TDnThreadExecutor*, TDnWorkerThread* worker, TDnThreadContext* c) {
      EXPECT_EQ(worker->Context, c);
      std::lock_guard<std::mutex> lock(m);
      removedWith.insert(SerialOf(c));
      return false;  // advice only: the worker ends all the same
    };
    pool.SwitchPool(true);

    std::atomic<bool> checked{false};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
      auto* app = dynamic_cast<TAppContext*>(c);
      ASSERT_NE(app, nullptr);
      EXPECT_EQ(app->Thread, CurrentThread());
      EXPECT_EQ(app->createdOn == std::this_thread::get_id(), sync);
      checked = true;
    }));
    EXPECT_TRUE(WaitUntil([&] { return checked.load(); }));
    // Made on the worker, the second context comes only once that worker has started.
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m);
      return made == 2;
    }));
    pool.SwitchPool(false);

    // One context per worker, each handed back once to the remove event and once to be
    // destroyed. A worker that starts late may make its context only after the other
    // worker's was freed, at the same address, so the serials tell them apart.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(made, 2);
    const std::multiset<int> each{1, 2};
    EXPECT_EQ(destroyed, each);
    EXPECT_EQ(removedWith, each);
  }
}

TEST(ThreadExecutor, SixteenWorkersRunItemsAtTheSameTime) {
  TDnThreadExecutor pool;
  pool.SetMaxThread(16);
  pool.SetMinThread(16);
  pool.SetPreCreateThreads(true);
  pool.SetMaxQueueSize(0x7FFFFFFF);
  pool.SwitchPool(true);
  EXPECT_EQ(pool.WorkerCount(), 16);

  // Each item waits until all sixteen have arrived: only sixteen concurrent workers let
  // every one of them through.
  std::atomic<int> arrived{0}, passed{0};
  std::mutex m;
  std::set<TDnThreadContext*> contexts;
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
      {
        std::lock_guard<std::mutex> lock(m);
        contexts.insert(c);
      }
      arrived++;
      if (WaitUntil([&] { return arrived.load() == 16; })) passed++;
    }));
  EXPECT_TRUE(WaitUntil([&] { return passed.load() == 16; }));
  EXPECT_EQ(pool.WorkerCount(), 16);
  pool.SwitchPool(false);
  EXPECT_EQ(contexts.size(), 16u);
}

// On a machine with few cores the pool must behave like a pool of that many threads: with
// one item at a time, the worker that went idle last takes the next, and the other workers
// stay asleep instead of taking turns.
TEST(ThreadExecutor, ItemsOneAtATimeRunOnTheWorkerThatWentIdleLast) {
  TDnThreadExecutor pool;
  pool.UseFixedPool(8);
  pool.SwitchPool(true);
  std::mutex m;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 30; ++i) {
    // Every worker asleep, the last one to finish on top. A fixed sleep here failed on a
    // loaded machine: the worker had counted itself not busy but not yet parked.
    ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 8; }));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
      {
        std::lock_guard<std::mutex> lock(m);
        threads.insert(std::this_thread::get_id());
      }
      ran = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
  }
  pool.SwitchPool(false);
  EXPECT_EQ(threads.size(), 1u);
}

// With more items than its concurrency, the pool keeps that many workers running and lets
// the busy ones take the rest, instead of waking a worker per item: on a machine of two cores,
// sixteen awake workers only queue for the same locks. (Items that block are covered by
// SixteenWorkersRunItemsAtTheSameTime: the limit must never stall them.)
TEST(ThreadExecutor, NoMoreWorkersRunAtOnceThanItsConcurrencyWhileTheQueueMoves) {
  for (const int32_t limit : {1, 2, 3}) {
    TDnThreadExecutor pool;
    pool.UseFixedPool(8);
    pool.SetConcurrency(limit);
    pool.SwitchPool(true);
    ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 8; }));
    std::atomic<int> running{0}, most{0}, done{0};
    constexpr int kItems = 200;
    for (int i = 0; i < kItems; ++i)
      ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        --running;
        ++done;
      }));
    EXPECT_TRUE(WaitUntil([&] { return done.load() == kItems; })) << "limit " << limit;
    // A worker may still join when the busy ones took nothing for a whole idle check (a slow,
    // loaded machine): that is the pool keeping the queue alive, and it says so.
    const auto joined = static_cast<int>(pool.StallJoinCount());
    pool.SwitchPool(false);
    EXPECT_LE(most.load(), limit + joined) << "limit " << limit;
  }
}

// Lowered while the queue moves, the concurrency holds from then on: a worker back from an
// item while as many others are busy steps aside instead of taking the next one.
TEST(ThreadExecutor, AConcurrencyLoweredWhileWorkersAreBusyHoldsFromTheirNextItem) {
  TDnThreadExecutor pool;
  pool.UseFixedPool(8);
  pool.SetConcurrency(3);
  pool.SwitchPool(true);
  ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 8; }));
  std::atomic<int> running{0}, mostAfter{0}, done{0}, doneAtLowering{-1};
  constexpr int kItems = 400;
  for (int i = 0; i < kItems; ++i)
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
      const int now = ++running;
      // Counted once the workers busy at the lowering have had time to finish their items.
      const int lowered = doneAtLowering.load();
      if (lowered >= 0 && done.load() > lowered + 20)
        for (int seen = mostAfter.load();
             now > seen && !mostAfter.compare_exchange_weak(seen, now);) {
        }
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
      --running;
      ++done;
    }));
  ASSERT_TRUE(WaitUntil([&] { return done.load() >= 40; }));
  const auto joinedBefore = static_cast<int>(pool.StallJoinCount());
  pool.SetConcurrency(1);
  doneAtLowering = done.load();
  EXPECT_TRUE(WaitUntil([&] { return done.load() == kItems; }));
  const int joined = static_cast<int>(pool.StallJoinCount()) - joinedBefore;
  pool.SwitchPool(false);
  EXPECT_GE(mostAfter.load(), 1);
  EXPECT_LE(mostAfter.load(), 1 + joined) << "joined " << joined;
}

// A worker that joined past a stall runs on while the workers it stands in for are still
// stuck, even when they fill the concurrency: stepping aside after each item would leave the
// queue to one item per idle check.
TEST(ThreadExecutor, AWorkerThatJoinedPastAStallRunsOnWhileTheStuckWorkersFillTheConcurrency) {
  TDnThreadExecutor pool;
  pool.UseFixedPool(4);
  pool.SetConcurrency(2);
  pool.SwitchPool(true);
  ASSERT_TRUE(WaitUntil([&] { return pool.SleepingCount() == 4; }));
  TGate gate;
  std::atomic<bool> firstStarted{false}, secondStarted{false};
  PostBlocker(pool, gate, firstStarted);
  PostBlocker(pool, gate, secondStarted);
  std::atomic<int> done{0};
  constexpr int kItems = 500;
  for (int i = 0; i < kItems; ++i) ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { ++done; }));
  // At one item per idle check this would take the better part of a minute.
  EXPECT_TRUE(WaitUntil([&] { return done.load() == kItems; }, std::chrono::seconds(5)))
      << done.load() << " of " << kItems;
  gate.Open();
  pool.SwitchPool(false);
}

// A batch is taken item by item by the rules of PostEvent, under one hand-over, and runs in
// its order.
TEST(ThreadExecutor, BatchIsAcceptedByThePostRulesAndRunsInOrder) {
  TDnThreadExecutor pool;
  pool.SetMaxQueueSize(2);
  MakeSingleWorker(pool);
  TGate gate;
  std::atomic<bool> started{false};
  PostBlocker(pool, gate, started);

  std::mutex m;
  std::vector<int> order;
  std::atomic<int> destroyed{0};
  std::vector<TDnPtr<IDnIOResponse>> batch;
  for (int i = 0; i < 3; ++i) {
    auto item = DnMake<TFuncItem>(
        [&, i](TDnThreadContext*) {
          std::lock_guard<std::mutex> lock(m);
          order.push_back(i);
        },
        &destroyed);
    batch.emplace_back(static_cast<IDnIOResponse*>(item.get()));
  }
  EXPECT_EQ(pool.PostEvents(batch), 2u);  // the third finds the queue full
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(destroyed.load(), 1);  // the refused one is released at once, never run
  EXPECT_EQ(pool.QueueCount(), 2);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 3; }));
  pool.SwitchPool(false);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// Work of connections being opened runs before the work already queued for busy ones, in
// its own order; both lanes count against one queue limit, and a stop drops both unrun.
TEST(ThreadExecutor, FirstLaneRunsAheadOfTheQueueAndSharesItsLimit) {
  TDnThreadExecutor pool;
  pool.SetMaxQueueSize(4);
  MakeSingleWorker(pool);
  TGate gate;
  std::atomic<bool> started{false};
  PostBlocker(pool, gate, started);

  std::mutex m;
  std::vector<int> order;
  std::atomic<int> destroyed{0};
  auto item = [&](int i) {
    return DnMake<TFuncItem>(
        [&, i](TDnThreadContext*) {
          std::lock_guard<std::mutex> lock(m);
          order.push_back(i);
        },
        &destroyed);
  };
  EXPECT_TRUE(pool.PostEvent(item(0).get()));
  EXPECT_TRUE(pool.PostEvent(item(1).get()));
  EXPECT_TRUE(pool.PostFirstEvent(item(10).get()));
  std::vector<TDnPtr<IDnIOResponse>> batch;
  for (int i : {11, 12}) batch.emplace_back(static_cast<IDnIOResponse*>(item(i).get()));
  EXPECT_EQ(pool.PostFirstEvents(batch), 1u);  // the second finds the shared limit reached
  EXPECT_EQ(pool.QueueCount(), 4);
  EXPECT_FALSE(pool.PostFirstEvent(item(13).get()));
  EXPECT_EQ(destroyed.load(), 2);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 6; }));
  EXPECT_EQ(order, (std::vector<int>{10, 11, 0, 1}));

  // A long run of the first lane lets one item of the shared queue through every eight.
  // The gate outlives the worker that waits at it: it is left only after the wait returns.
  TGate runGate;
  std::atomic<bool> runStarted{false};
  {
    PostBlocker(pool, runGate, runStarted);
    order.clear();
    for (int i : {3, 4}) EXPECT_TRUE(pool.PostEvent(item(i).get()));
    std::vector<TDnPtr<IDnIOResponse>> run;
    for (int i = 20; i < 38; ++i) run.emplace_back(static_cast<IDnIOResponse*>(item(i).get()));
    pool.SetMaxQueueSize(100);
    EXPECT_EQ(pool.PostFirstEvents(run), 18u);
    runGate.Open();
  }
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 26; }));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(order, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 3, 28, 29, 30, 31, 32, 33, 34, 35, 4, 36, 37}));
  }

  // Stopped with items in both lanes: none of them runs, all are released.
  std::atomic<bool> holding{false};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
    holding = true;
    WaitUntil([&] { return c->Thread->Terminated(); });
  }));
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  EXPECT_TRUE(pool.PostEvent(item(2).get()));
  EXPECT_TRUE(pool.PostFirstEvent(item(14).get()));
  pool.SwitchPool(false);
  EXPECT_EQ(destroyed.load(), 28);
}

TEST(ThreadExecutor, TenSwitchCyclesLeaveNoThreadBehind) {
  // A sanitizer starts a helper thread of its own with the first thread of the process.
  std::thread([] {}).join();
  const int before = ProcessThreadCount();
  TDnThreadExecutor pool;
  pool.SetMaxThread(4);
  pool.SetMinThread(4);
  pool.SetPreCreateThreads(true);
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE(cycle);
    pool.SwitchPool(true);
    EXPECT_EQ(pool.WorkerCount(), 4);
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { done++; }));
    EXPECT_TRUE(WaitUntil([&] { return done.load() == 20; }));
    pool.SwitchPool(false);
    EXPECT_EQ(pool.WorkerCount(), 0);
  }
  // Every worker has finished with the pool; the system threads go a moment later.
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() <= before; }));
}

// Items dropped at switch-off leave their wake-ups behind unless the pool discards them; the
// next workers would wake to an empty queue and retire below MinThread.
TEST(ThreadExecutor, SwitchingBackOnAfterDroppedItemsKeepsThePreCreatedWorkers) {
  TDnThreadExecutor pool;
  pool.SetMaxThread(2);
  pool.SetMinThread(2);
  pool.SetPreCreateThreads(true);
  pool.SetMaxQueueSize(0x7FFFFFFF);
  bool allowThreads = true;  // read by AddWorker on this thread only
  pool.OnThreadCreate = [&](TDnThreadExecutor*) { return allowThreads; };
  pool.SwitchPool(true);
  std::atomic<int> holding{0}, droppedRan{0};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext* c) {
      holding++;
      WaitUntil([&] { return c->Thread->Terminated(); });
    }));
  ASSERT_TRUE(WaitUntil([&] { return holding.load() == 2; }));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { droppedRan++; }));
  pool.SwitchPool(false);
  EXPECT_EQ(droppedRan.load(), 0);

  pool.SwitchPool(true);
  allowThreads = false;  // from now on only the two pre-created workers can run anything
  std::atomic<int> arrived{0}, passed{0};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
      arrived++;
      if (WaitUntil([&] { return arrived.load() == 2; })) passed++;
    }));
  EXPECT_TRUE(WaitUntil([&] { return passed.load() == 2; }));
  EXPECT_EQ(pool.WorkerCount(), 2);
  pool.SwitchPool(false);
}

// A worker that has left the list still runs DoneThread, which reaches the executor through
// OnDestroyContext. Destroying the executor right after switching it off must wait for that.
TEST(ThreadExecutor, DestroyRightAfterSwitchOffWaitsForWorkersStillInDoneThread) {
  std::atomic<int> finished{0};
  for (int round = 0; round < 3; ++round) {
    auto pool = std::make_unique<TDnThreadExecutor>();
    TDnThreadExecutor* raw = pool.get();
    pool->SetMaxThread(4);
    pool->SetMinThread(4);
    pool->SetPreCreateThreads(true);
    pool->OnDestroyContext = [&finished, raw](TDnThreadContext* c) {
      delete c;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the window
      if (raw->MinThread() == 4) finished++;  // touches the executor late
    };
    pool->SwitchPool(true);
    pool->SwitchPool(false);
    pool.reset();
  }
  EXPECT_EQ(finished.load(), 12);
}

TEST(ThreadExecutor, SwitchingOffFromItsOwnWorkerRaisesInsteadOfHanging) {
  TDnThreadExecutor pool;
  pool.SwitchPool(true);
  std::atomic<bool> raised{false}, done{false};
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) {
    try {
      pool.SwitchPool(false);
    } catch (const EDnException&) {
      raised = true;
    }
    done = true;
  }));
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_TRUE(raised.load());
  EXPECT_TRUE(pool.PoolActive());
  pool.SwitchPool(false);
}

TEST(ThreadExecutor, RemovedLoggerIsForgotten) {
  TDnThreadExecutor pool;
  {
    TLogCapture log;
    pool.Logger.Set(&log.Logger);
  }
  EXPECT_EQ(pool.Logger.get(), nullptr);
  MakeSingleWorker(pool);
  std::atomic<bool> next{false};
  ASSERT_TRUE(Post(pool, [](TDnThreadContext*) { throw EDnException(ErrInvalidParameter, 0); }));
  ASSERT_TRUE(Post(pool, [&](TDnThreadContext*) { next = true; }));
  EXPECT_TRUE(WaitUntil([&] { return next.load(); }));
  pool.SwitchPool(false);
}

TEST(ThreadExecutor, ManyPostersLoseNothing) {
  TDnThreadExecutor pool;
  pool.SetMaxThread(4);
  pool.SetMaxQueueSize(0x7FFFFFFF);
  pool.SwitchPool(true);
  constexpr int kPosters = 4, kEach = 2000;
  std::atomic<int> ran{0}, destroyed{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(Post(pool, [&](TDnThreadContext*) { ran++; }, &destroyed));
    });
  for (auto& t : posters) t.join();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == kPosters * kEach; }));
  EXPECT_EQ(ran.load(), kPosters * kEach);
  pool.SwitchPool(false);
}

// Shrinking and growing a fixed pool must never trip the MinThread <= MaxThread check.
TEST(ThreadExecutorFixedPool, SetsBothLimitsInAWorkingOrder) {
  TDnThreadExecutor pool;
  for (int32_t workers : {4, 32, 2}) {
    pool.UseFixedPool(workers);
    EXPECT_EQ(pool.MinThread(), workers);
    EXPECT_EQ(pool.MaxThread(), workers);
  }
  EXPECT_TRUE(pool.PreCreateThreads());
  EXPECT_EQ(pool.MaxQueueSize(), 0x7FFFFFFF);
}
