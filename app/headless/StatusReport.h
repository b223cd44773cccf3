// What the console front end prints: the window's four labels and memo lines, and the
// final report as JSON.
#pragma once
#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/headless/ChangedLines.h"
#include "app/headless/ThresholdCheck.h"
#include "app/options/ProgramOptions.h"
#include "driver/LoadDriver.h"

// The labels the window shows (Connected, OK, Infos, Sent; the hidden Got is left out) and
// then the memo lines, one per line, under a heading.
void PrintStatus(std::ostream& out, const std::string& heading, const TStatusTexts& status);

// The same at an interval: the labels, then only the info lines changed since the interval
// before (changed keeps what was shown), and "(N info lines unchanged)" for those left out.
void PrintIntervalStatus(std::ostream& out, const std::string& heading, const TStatusTexts& status,
                         TChangedLines& changed);

// The clients lost to the server or the network, by cause, on one line: "Errors: connect
// refused 0, connect timeout 0, reset 3, closed by server 0, bad header 0, other 2 (995: 2)".
std::string LostConnectionsLine(const TLostConnections& lost);

// The run's totals in full 64 bits (the labels above them wrap at 4 G, as the window's do):
// "Totals: sent 12 requests, 3456 bytes; received 10 OK, 20 info replies, 7890 bytes".
std::string TotalsLine(const TDriverSnapshot& snapshot);

// The clients as they really are: "Clients: 48 established, 2 connecting; all 50 established
// in 1205 ms, all replied in 1310 ms; 0 info lines without an ID" ("never all 50
// established" while they were not).
std::string ClientsLine(const TDriverSnapshot& snapshot, int64_t target);

// The run's own publishes: "Publishes: 5 sent, 4 succeeded, 1 failed (HTTP 500 1)"; empty
// when the run published nothing.
std::string PublishesLine(const TDriverSnapshot& snapshot);

// Stamped arrivals before their stamp, which no time in a distribution can show: "publish_to_
// arrival: 12 arrivals came before their stamp, the earliest 3.200 ms before: the server's
// clock is ahead of this machine's"; empty when there were none.
std::string EarlyArrivalsLine(const TDriverSnapshot& snapshot);

// What the run itself adds to its report.
struct TRunFacts {
  std::chrono::system_clock::time_point StartedAt{};  // left out of the report when unset
  std::string StopReason = "duration";                 // "duration", "interrupt" or "no client"
  std::vector<TThresholdOutcome> Thresholds;           // in the order given
};

// The final report: version, start, why it stopped, run settings (and, for a shard, the
// whole load it is part of), counters (64-bit totals), lost clients by cause, per-info
// figures (by numeric id; first and latest arrival in ms since the start, each with its
// delivery spread) and the latency distributions. Numbers are JSON numbers, info ids too where
// they are numbers; floats are rounded to 0.001, and one that is not a finite number
// (ms_per_info, a double) is written as null: NaN and infinity have no JSON form, and 0 would
// read as a real, very fast rate. The output is ASCII, texts' 8-bit bytes read as Latin-1.
std::string JsonReport(const TProgramOptions& options, const TDriverSnapshot& snapshot, const TStatusTexts& status,
                       std::chrono::milliseconds elapsed, const TRunFacts& facts = {});

// text as a JSON string; 8-bit bytes above 127 are read as Latin-1.
std::string JsonString(const std::string& text);
