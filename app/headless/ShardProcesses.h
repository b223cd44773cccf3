// --processes N: the console front end spread over N processes of this program on one
// machine, each a shard (--shard i/N) with its own descriptors and ephemeral ports. The
// parent starts them, prints their summed series each interval, stops them all on Ctrl-C,
// SIGTERM or when they overrun the run time (the signal passed on, SIGKILL after a grace
// period), reports a child that died, and merges their JSON reports into one
// (app/headless/ReportMerge.h).
#pragma once
#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/options/ProgramOptions.h"

// args are the command line after the program name; the children get it less what the
// parent keeps (app/headless/ShardArguments.h). Returns the exit code of the merged result
// by the table of a single run (app/headless/ExitCodes.h); a child that ended without its
// report makes the merged report incomplete: 3, with the missing shards named.
// The program and its times are fixed in a run; a test may shorten them or start another
// program as the shards.
struct TShardTimes {
  // From the signal passed on to SIGKILL: a shard stops its clients in well under this.
  std::chrono::milliseconds StopGrace = std::chrono::seconds(10);
  // Past the run time, how long the shards may take to start and to write their reports
  // before the parent stops them itself.
  std::chrono::milliseconds Overrun = std::chrono::seconds(15);
  // What each shard runs: this program.
  std::string Program = "/proc/self/exe";
};
int RunShardProcesses(const TProgramOptions& options, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err, const TShardTimes& times = {});
