// loadwright merge FILE... [--json OUT|-]: the JSON reports of the shards of one load (an
// Indexed Job's pods, --shard runs) merged into the whole load's report
// (app/headless/ReportMerge.h), with a short summary.
#pragma once
#include <iosfwd>

// argv[0] is "merge". Exit codes: 2 for a bad command line or reports that cannot be merged
// (a file unreadable or not JSON, other settings, a shard twice), nothing written; 3 when the
// merged report could not be written (it goes to err) or lacks shards (it is written, and
// names them); else the table of a run on the merged figures: 1 when no client ever
// connected, 99 when a threshold is crossed, 0.
int RunMerge(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
