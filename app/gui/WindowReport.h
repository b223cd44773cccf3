// The window's run as the console's JSON report (the same writer, so the same shape as
// --json): what the run was started with, and its figures, either the final ones kept at Stop
// or those of the run still going.
#pragma once
#include <chrono>
#include <string>

#include "driver/DriverSettingsSource.h"
#include "driver/DriverSnapshot.h"
#include "driver/StatusDisplay.h"

struct TWindowRun {
  TSettingsValues Settings;  // the controls' texts at Start
  std::chrono::system_clock::time_point StartedAt{};
  std::chrono::milliseconds Elapsed{0};
  // "stop" once the Stop button ended it; "running" for a report of a run still going.
  std::string StopReason = "running";
  TDriverSnapshot Snapshot;
  TStatusTexts Status;
};

// The report's text. The window has no duration (0) and refreshes every 500 ms (its interval).
std::string WindowReportJson(const TWindowRun& run);

// Writes text to path; returns why it could not, in words, or nothing.
std::string WriteTextFile(const std::string& path, const std::string& text);
