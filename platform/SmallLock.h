// Locks of a few bytes for objects there are thousands of: every connection has a socket slot
// and a channel with locks of their own, and a std::mutex is 40 bytes, a recursive one too.
//
// Both are the classic three-state futex lock (0 free, 1 held, 2 held with sleepers): taking a
// free lock is one compare-and-swap, giving it back one exchange, and the kernel is entered
// only when a thread has to sleep or wake a sleeper. No spinning, as glibc's default mutex.
// The state word's acquire/release orders the guarded data, so the race detector sees the
// locks as the synchronisation they are.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

class SmallMutex {
public:
  SmallMutex() = default;
  SmallMutex(const SmallMutex&) = delete;
  SmallMutex& operator=(const SmallMutex&) = delete;

  void lock() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      LockContended(expected);
  }
  bool try_lock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
  }

private:
  void LockContended(uint32_t seen);
  void WakeOne();

  std::atomic<uint32_t> state_{0};
};

// The same lock taken again by the thread that holds it just counts (the engine's critical
// sections are reentrant). 12 bytes.
class SmallRecursiveMutex {
public:
  SmallRecursiveMutex() = default;
  SmallRecursiveMutex(const SmallRecursiveMutex&) = delete;
  SmallRecursiveMutex& operator=(const SmallRecursiveMutex&) = delete;

  void lock() {
    const uint32_t self = ThreadTag();
    // Only this thread ever stores its own tag, so a relaxed read that finds it is exact.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  bool try_lock() {
    const uint32_t self = ThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }

  // A number for the calling thread, never 0 and unique among live threads.
  static uint32_t ThreadTag();

private:
  SmallMutex mutex_;
  std::atomic<uint32_t> owner_{0};
  uint32_t depth_ = 0;  // touched only by the holder
};

}  // namespace platform
