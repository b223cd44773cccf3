// Kernel-object stand-ins: an auto-reset event and a counting semaphore with timed waits.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Results of a timed wait, numbered as the engine's wait calls report them.
inline constexpr uint32_t kWaitObject0 = 0x000;
inline constexpr uint32_t kWaitAbandoned = 0x080;
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Auto-reset event: one Set releases one waiter (or the next one to wait).
class Event {
public:
  void Set();
  void Reset();
  uint32_t Wait(uint32_t timeoutMs);

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Counting semaphore with a maximum; Release beyond the maximum fails.
class Semaphore {
public:
  Semaphore(int32_t initial, int32_t maximum);
  uint32_t Wait(uint32_t timeoutMs);
  bool Release(int32_t count = 1);

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t count_;
  int64_t maximum_;
};

}  // namespace platform
