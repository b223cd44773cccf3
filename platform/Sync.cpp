/*
 * Event and Semaphore each pair a mutex with a condition variable and share one wait helper, which
 * handles kInfinite and timed waits and rechecks the predicate after every wakeup.
 */
#include "platform/Sync.h"

#include <chrono>

namespace platform {

namespace {
// Waits on cv until ready() holds or the time-out passes; infinite waits never time out.
template <class Ready>
bool WaitUntilReady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    uint32_t timeoutMs, Ready ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  // wait_for with a predicate returns the predicate's last value, so false means the time-out
  // passed and the object never became ready.
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}
}  // namespace

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // The flag is set under the lock and the notify comes after it; one waiter is enough because the
  // first Wait to see the flag clears it.
  cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

uint32_t Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitUntilReady(cv_, lock, timeoutMs, [this] { return signalled_; })) return kWaitTimeout;
  signalled_ = false;
  return kWaitObject0;
}

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

uint32_t Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitUntilReady(cv_, lock, timeoutMs, [this] { return count_ > 0; })) return kWaitTimeout;
  --count_;
  return kWaitObject0;
}

bool Semaphore::Release(int32_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts of 0 or less are refused, as is overflow: count_ 3, maximum 4, count 2 gives 5 > 4,
    // so nothing is added.
    if (count <= 0 || count_ + count > maximum_) return false;
    count_ += count;
  }
  // More than one unit can satisfy more than one waiter, so all are woken and each rechecks
  // count_.
  if (count == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

}  // namespace platform
