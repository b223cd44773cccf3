// Calls one function a short while after it is armed, on a thread of its own. It serves a
// retry that waits for something nobody announces (descriptors coming free after a moment
// without them): the wait holds no executor worker and no lock of the caller.
//
// Arm and Stop are made one at a time (the owner calls them under its own lock).
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TDnRetryTimer {
public:
  // onDue runs on the timer's thread and must not wait for whoever calls Stop.
  explicit TDnRetryTimer(std::function<void()> onDue) : onDue_(std::move(onDue)) {}
  ~TDnRetryTimer() { Stop(); }
  TDnRetryTimer(const TDnRetryTimer&) = delete;
  TDnRetryTimer& operator=(const TDnRetryTimer&) = delete;

  // Starts the thread (when not running yet; it may raise std::system_error). Done while
  // resources are plentiful, because the moment a retry is needed is one when they are short.
  void Start();
  // onDue runs once, delay from now, unless Stop comes first; arming again before that keeps
  // the earlier time. Starts the thread if Start was not called.
  void Arm(std::chrono::milliseconds delay);
  // Cancels a call not yet made, waits until one under way has returned and ends the thread;
  // the timer can be started and armed again afterwards. Never from onDue.
  void Stop();

private:
  void Loop();

  const std::function<void()> onDue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
};
