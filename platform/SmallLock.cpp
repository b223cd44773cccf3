#include "platform/SmallLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
void FutexWait(std::atomic<uint32_t>& word, uint32_t value) {
  // Returns at once when the word no longer holds value; spurious returns are fine, the
  // caller looks again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
}  // namespace

void SmallMutex::LockContended(uint32_t seen) {
  // Mark the lock contended before sleeping, so the holder's unlock wakes someone; whoever
  // finds it free by the exchange owns it (and keeps it marked contended, which at worst costs
  // one needless wake).
  if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    FutexWait(state_, 2);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

void SmallMutex::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

uint32_t SmallRecursiveMutex::ThreadTag() {
  // The kernel's thread id: unique among live threads and never 0.
  static thread_local const uint32_t tag = static_cast<uint32_t>(::gettid());
  return tag;
}

}  // namespace platform
