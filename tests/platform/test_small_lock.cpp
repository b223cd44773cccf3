// The small futex locks that guard every socket slot and channel: mutual exclusion when many
// threads contend (a lost update shows a hole in it; the race detector sees the rest), and
// reentrance that counts, so an inner unlock does not open the lock under its outer holder.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SmallLock.h"

namespace {

template <class Lock>
void ContendedCountersStayExact() {
  Lock lock;
  uint64_t a = 0, b = 0;  // plain fields: only the lock keeps them in step
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<Lock> guard(lock);
        ++a;
        if (i % 64 == 0) std::this_thread::yield();  // a holder that sleeps makes others wait in the kernel
        ++b;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(a, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(a, b);
}

TEST(SmallLock, ContendedCountersStayExact) {
  ContendedCountersStayExact<platform::SmallMutex>();
  ContendedCountersStayExact<platform::SmallRecursiveMutex>();
}

TEST(SmallLock, TryLockFailsWhileAnotherThreadHoldsIt) {
  platform::SmallMutex plain;
  platform::SmallRecursiveMutex reentrant;
  std::lock_guard<platform::SmallMutex> g1(plain);
  std::lock_guard<platform::SmallRecursiveMutex> g2(reentrant);
  EXPECT_TRUE(reentrant.try_lock());  // its holder takes it again
  reentrant.unlock();
  std::thread([&] {
    EXPECT_FALSE(plain.try_lock());
    EXPECT_FALSE(reentrant.try_lock());
  }).join();
}

TEST(SmallLock, AReentrantHoldEndsOnlyWithItsOutermostUnlock) {
  platform::SmallRecursiveMutex lock;
  std::atomic<bool> taken{false};
  lock.lock();
  lock.lock();
  lock.unlock();  // still held once
  std::thread other([&] {
    lock.lock();
    taken = true;
    lock.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  lock.unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
