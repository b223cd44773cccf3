// What the load driver asks of its front end (the window or the console).
#pragma once
#include <functional>
#include <string>

// All on the front end's main thread. Unset hooks do nothing.
struct TDriverHooks {
  // Lets the front end handle its pending events (timers, clicks) inside long loops: every
  // 100 new connections during a ramp-up and between the rounds of a Stop.
  std::function<void()> ProcessMessages;
  // Arms or disarms the ramp-up timer (TLoadDriver::TopUpIntervalMs, 5000 ms unless the
  // settings say otherwise); arming restarts its interval.
  std::function<void(bool)> SetMakeTimerEnabled;
  // Arms or disarms the short pacing timer, which calls TLoadDriver::Pace every
  // TLoadDriver::kPaceIntervalMs while the run's load has a shape (a ramp rate, stages, churn).
  std::function<void(bool)> SetPaceTimerEnabled;
  // Enables or disables the Start/Stop button (disabled while a Stop closes the clients).
  std::function<void(bool)> SetStartStopEnabled;
  // Running changed: the front end shows "Stop" or "Start" and disables the identity
  // fields while running.
  std::function<void(bool)> RunningChanged;
  // A sentence for the person running the test about something that affects many clients
  // (a source address that cannot be bound), said once per run rather than per client.
  std::function<void(const std::string&)> Notice;
};
