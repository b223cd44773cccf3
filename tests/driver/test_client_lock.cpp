// ClientLock: re-entrant writer, reads inside the write, no upgrade, fairness, and its
// consistency under contention from as many threads as the executor runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver/ClientLock.h"
#include "support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

using Clock = std::chrono::steady_clock;

TEST(ClientLock, TheWriterMayWriteAgainAndReadInsideAndReleaseInAnyOrder) {
  TClientLock lock;
  lock.BeginWrite();
  lock.BeginWrite();
  lock.BeginRead();
  EXPECT_TRUE(lock.IsWrittenByCurrentThread());

  std::atomic<bool> got{false};
  std::thread reader([&] {
    lock.BeginRead();
    got = true;
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.Counts().waitingReaders == 1; }));
  lock.EndWrite();
  lock.EndRead();
  EXPECT_FALSE(got.load());  // one write acquisition is still held
  lock.EndWrite();
  EXPECT_TRUE(WaitUntil([&] { return got.load(); }));
  reader.join();
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

TEST(ClientLock, AReadTakenInsideAWriteOutlivesTheWrite) {
  TClientLock lock;
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndWrite();
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  EXPECT_FALSE(lock.IsWrittenByCurrentThread());

  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.BeginWrite();
    wrote = true;
    lock.EndWrite();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.Counts().waitingWriters == 1; }));
  EXPECT_FALSE(wrote.load());
  lock.EndRead();
  EXPECT_TRUE(WaitUntil([&] { return wrote.load(); }));
  writer.join();
}

TEST(ClientLock, ANestedReadDoesNotQueueBehindAWaitingWriter) {
  TClientLock lock;
  std::vector<char> order;
  std::mutex orderMutex;
  auto note = [&](char c) {
    std::lock_guard<std::mutex> g(orderMutex);
    order.push_back(c);
  };

  lock.BeginRead();
  std::thread writer([&] {
    lock.BeginWrite();
    note('W');
    lock.EndWrite();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.Counts().waitingWriters == 1; }));
  lock.BeginRead();  // would wait forever if it queued behind the writer, who waits for us

  std::thread lateReader([&] {
    lock.BeginRead();
    note('R');
    lock.EndRead();
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.Counts().waitingReaders == 1; }));
  lock.EndRead();
  lock.EndRead();
  writer.join();
  lateReader.join();
  EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));  // the waiting writer went first
}

TEST(ClientLock, RefusesAnUpgradeAndUnmatchedReleases) {
  TClientLock lock;
  lock.BeginRead();
  EXPECT_THROW(lock.BeginWrite(), std::logic_error);
  lock.EndRead();
  EXPECT_THROW(lock.EndRead(), std::logic_error);
  EXPECT_THROW(lock.EndWrite(), std::logic_error);
  lock.BeginWrite();  // still usable
  lock.EndWrite();
  EXPECT_EQ(lock.Counts().readHolds, 0);
}

// Sixteen threads mix every allowed pattern. Two plain counters are changed only under the
// write lock and must look equal to every reader; ThreadSanitizer sees any access the lock
// fails to order.
TEST(ClientLock, StaysConsistentUnderSixteenThreads) {
  TClientLock lock;
  int64_t a = 0, b = 0;
  std::atomic<int> inconsistencies{0};
  std::atomic<int> writes{0};
  constexpr int kThreads = 16, kRounds = 3000;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + t) % 5) {
          case 0:  // re-entrant write with a read inside
            lock.BeginWrite();
            ++a;
            lock.BeginWrite();
            lock.BeginRead();
            if (a != b + 1) ++inconsistencies;
            ++b;
            lock.EndRead();
            lock.EndWrite();
            lock.EndWrite();
            ++writes;
            break;
          case 1:  // a read that outlives the write it was taken in
            lock.BeginWrite();
            ++a;
            ++b;
            lock.BeginRead();
            lock.EndWrite();
            if (a != b) ++inconsistencies;
            lock.EndRead();
            ++writes;
            break;
          case 2:  // nested reads
            lock.BeginRead();
            lock.BeginRead();
            if (a != b) ++inconsistencies;
            lock.EndRead();
            if (a != b) ++inconsistencies;
            lock.EndRead();
            break;
          default:
            lock.BeginRead();
            if (a != b) ++inconsistencies;
            lock.EndRead();
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(inconsistencies.load(), 0);
  lock.BeginRead();
  EXPECT_EQ(a, writes.load());
  EXPECT_EQ(b, writes.load());
  lock.EndRead();
  const auto counts = lock.Counts();
  EXPECT_EQ(counts.readHolds + counts.writeDepth + counts.waitingReaders + counts.waitingWriters, 0);
}

// Fifteen threads that never stop asking for one side must not lock out the other side.
void RunAgainstHammering(bool hammerWithWrites) {
  TClientLock lock;
  std::atomic<bool> stop{false};
  std::atomic<bool> hammerTimedOut{false};
  std::vector<std::thread> hammers;
  for (int t = 0; t < 15; ++t) {
    hammers.emplace_back([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      for (long i = 0; !stop.load() && i < 50'000'000; ++i) {
        if (Clock::now() > deadline) {
          hammerTimedOut = true;
          return;
        }
        if (hammerWithWrites) {
          lock.BeginWrite();
          lock.EndWrite();
        } else {
          lock.BeginRead();
          std::this_thread::yield();  // keep the read phases overlapping
          lock.EndRead();
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    if (hammerWithWrites) {
      lock.BeginRead();
      lock.EndRead();
    } else {
      lock.BeginWrite();
      lock.EndWrite();
    }
  }
  stop = true;
  for (auto& th : hammers) th.join();
  EXPECT_FALSE(hammerTimedOut.load());
}

TEST(ClientLock, ReadersGetInWhileWritersHammer) { RunAgainstHammering(true); }
TEST(ClientLock, AWriterGetsInWhileReadersHammer) { RunAgainstHammering(false); }

}  // namespace
