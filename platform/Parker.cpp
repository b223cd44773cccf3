#include "platform/Parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "platform/Sync.h"

namespace platform {

namespace {
void FutexWait(std::atomic<int32_t>& word, int32_t expected, uint32_t timeoutMs) {
  timespec relative{};
  timespec* timeout = nullptr;
  if (timeoutMs != kInfinite) {
    relative.tv_sec = timeoutMs / 1000;
    relative.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    timeout = &relative;
  }
  // Returns at once when the word no longer holds expected; spurious returns are fine, the
  // caller looks at the word again.
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

bool Parker::Park(uint32_t timeoutMs) {
  // A wake-up already given is taken without sleeping.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return true;
  // Now kParked. A futex return may be spurious: sleep on until notified or the time is up.
  if (timeoutMs != 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      uint32_t left = kInfinite;
      if (timeoutMs != kInfinite) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        left = static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      }
      FutexWait(state_, kParked, left);
      if (state_.load(std::memory_order_acquire) == kNotified) break;
    }
  }
  return state_.exchange(kEmpty, std::memory_order_acquire) == kNotified;
}

void Parker::Unpark() {
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) FutexWakeOne(state_);
}

}  // namespace platform
