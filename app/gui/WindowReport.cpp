/*
 * Turns a window run into the console's JSON report by filling in program options and run facts
 * for the shared writer, and writes text files, reporting any failure in words.
 */
#include "app/gui/WindowReport.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/headless/StatusReport.h"
#include "app/options/ProgramOptions.h"

std::string WindowReportJson(const TWindowRun& run) {
  TProgramOptions options;
  options.Settings = run.Settings;
  options.Duration = std::chrono::milliseconds(0);
  options.Interval = std::chrono::milliseconds(500);
  TRunFacts facts;
  facts.StartedAt = run.StartedAt;
  facts.StopReason = run.StopReason;
  return JsonReport(options, run.Snapshot, run.Status, run.Elapsed, facts);
}

std::string WriteTextFile(const std::string& path, const std::string& text) {
  // Cleared first, so a cause read after a failure comes from this write and not from an earlier
  // call.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return {};
  const int cause = errno;
  // If the stream failed without setting errno, a fixed sentence is returned instead.
  return cause != 0 ? std::string(std::strerror(cause)) : std::string("the file could not be written");
}
