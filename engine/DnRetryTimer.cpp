/*
 * Runs a single timer thread. Start creates it, and Arm sets the due time and wakes it. Loop waits
 * under mutex_ and calls onDue without holding it. Stop raises stopping_, clears the due time and
 * joins the thread.
 */
#include "engine/DnRetryTimer.h"

#include <pthread.h>

void TDnRetryTimer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void TDnRetryTimer::Arm(std::chrono::milliseconds delay) {
  Start();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An earlier due time is kept, so a second Arm before the call leaves the first deadline in
    // place.
    if (!due_) due_ = std::chrono::steady_clock::now() + delay;
  }
  wake_.notify_one();
}

void TDnRetryTimer::Stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    due_.reset();
    // The thread is moved out so the join runs without the mutex, which Loop needs in order to see
    // stopping_.
    ending = std::move(thread_);
  }
  wake_.notify_one();
  if (ending.joinable()) ending.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

void TDnRetryTimer::Loop() {
  pthread_setname_np(pthread_self(), "lw-retry");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
    } else if (std::chrono::steady_clock::now() < *due_) {
      wake_.wait_until(lock, *due_);
    } else {
      due_.reset();
      // The lock is dropped around onDue so that onDue may call Arm without deadlocking on mutex_.
      lock.unlock();
      onDue_();
      lock.lock();
    }
  }
}
