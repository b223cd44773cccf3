// The load driver as a front end runs it, for tests against the simulated server: settings
// from fixed values, the ramp-up timer's state recorded (the test ticks it by hand), and a
// pump that can act inside the driver's long loops.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/LoadDriver.h"
#include "support/WaitUntil.h"

using testsupport::WaitUntil;

class TDriverRig {
public:
  // Settings of the examples: user jdoe, computer PC-1, domain CORP, one address.
  TDriverRig(const std::string& port, int connections) {
    settings.Values.ServerAddresses = "127.0.0.1";
    settings.Values.ServerPort = port;
    settings.Values.ConnectionCount = std::to_string(connections);
    settings.Values.UserName = "jdoe";
    settings.Values.ComputerName = "PC-1";
    settings.Values.Domain = "CORP";
  }

  TDriverHooks Hooks() {
    TDriverHooks h;
    h.ProcessMessages = [this] {
      ++pumps;
      if (onPump) onPump();
    };
    h.SetMakeTimerEnabled = [this](bool on) { makeTimerArmed = on; };
    h.SetStartStopEnabled = [this](bool on) { startStopEnabled = on; };
    h.Notice = [this](const std::string& line) { notices.push_back(line); };
    return h;
  }

  TFixedSettingsSource settings;
  bool makeTimerArmed = false;
  bool startStopEnabled = true;
  int pumps = 0;
  std::vector<std::string> notices;  // what the driver said to the person, in order
  std::function<void()> onPump;
  TLoadDriver driver{settings, Hooks()};

  uint32_t Sent() { return driver.Counters().SentCount.load(); }
  uint64_t Connects() { return driver.Snapshot().ConnectsMade; }
  uint32_t OkCount() { return driver.Snapshot().OkCount; }
};
