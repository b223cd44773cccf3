#include "platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

Thread::~Thread() {
  if (thread_.joinable()) {
    Terminate();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void Thread::Resume() {
  if (started_) return;
  started_ = true;
  std::lock_guard<std::mutex> guard(launch_);
  thread_ = std::thread([this] { Body(); });
}

void Thread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::Body() {
  if (name_) pthread_setname_np(pthread_self(), name_);
  if (priority_ < kThreadPriorityNormal) {
    // Lower priority maps to a higher nice value of this thread alone, counted from the one it
    // inherited.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int inherited = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(inherited - priority_ * 5, 19));
  }
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  if (FreeOnTerminate()) {
    // A short body can end before Resume has stored thread_; wait for that first.
    { std::lock_guard<std::mutex> guard(launch_); }
    thread_.detach();
    delete this;
  }
}

}  // namespace platform
