// --processes N: the console front end spread over N processes of this program on one
// machine, each a shard (--shard i/N) with its own descriptors and ephemeral ports. The
// parent starts them, prints their summed series each interval, stops them all on Ctrl-C,
// SIGTERM or when they overrun the run time (the signal passed on, SIGKILL after a grace
// period), reports a child that died, and merges their JSON reports into one
// (app/headless/ReportMerge.h).
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "app/options/ProgramOptions.h"

// args are the command line after the program name; the children get it less what the
// parent keeps (app/headless/ShardArguments.h). Returns the exit code of the merged result
// by the table of a single run (app/headless/ExitCodes.h); a child that ended without its
// report makes the merged report incomplete: 3, with the missing shards named.
int RunShardProcesses(const TProgramOptions& options, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err);
