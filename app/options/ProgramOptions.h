// The command line of loadwright: the window's settings (to start the window with, or to
// run the console front end on), and the console front end's own options.
#pragma once
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/options/ShardShare.h"
#include "app/options/ThresholdRule.h"

#include "driver/DriverSettingsSource.h"
#include "metrics/MetricsAddress.h"

// A shard's place in the whole load; Settings then hold the shard's share of the clients and
// its user-id base (app/options/ShardShare.h).
struct TShardRun {
  TShard Shard;
  int64_t TotalClients = 0;  // --connections as given: all shards together
  std::string User;          // the user-id base before the shard's prefix
};

struct TProgramOptions {
  bool Headless = false;
  bool Quiet = false;                             // console: no progress line, no status at each interval
  TSettingsValues Settings;                       // the settings controls' texts
  std::chrono::milliseconds Duration{0};          // 0: until interrupted
  std::chrono::milliseconds Interval{1000};       // status print interval
  std::string JsonPath;                           // final report, or none; "-": standard output
  std::string SeriesPath;                         // one JSON line per interval, or none; "-": standard output
  std::string ChartPath;                          // console: the run's chart as a PNG file, or none
  std::vector<TThresholdRule> Thresholds;         // console: checked at the end, in this order
  int64_t Processes = 1;                          // console: shard processes to run and merge
  std::optional<TShardRun> Shard;                 // console: this process is one shard of a larger load
  // The load's shape as given, for the report: the whole load's, which a shard's Settings.Shape
  // holds only its share of; empty when not given.
  std::string RampRateText, StagesText, ChurnText;
  std::optional<TMetricsAddress> Metrics;         // where /metrics is served while the program runs; none: not served
};

// Reads argv into options; identity options left out are filled from this host. Returns
// -1 to go on, 0 after --help (text on out), 2 after an invalid option or value (one line
// on err naming the option and the value). Without --headless, the window toolkit's own
// options (-platform offscreen, ...) are left for it; any other unknown one is refused.
int ParseProgramOptions(int argc, const char* const* argv, TProgramOptions& options, std::ostream& out,
                        std::ostream& err);
