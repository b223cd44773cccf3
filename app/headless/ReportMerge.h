// The JSON reports of the shards of one load (--shard, --processes, an Indexed Job's pods)
// merged into the report of the whole load, exactly where the figures allow it:
//
// - counters and lost clients by cause are summed in 64 bits (a shard's 32-bit counters wrap
//   on their own); "ramp_ms" is the longest shard's;
// - time points are put on one time line through each shard's "started_at": "elapsed_ms",
//   "last_first_reply_ms" and each info's "first_ms" (earliest) and "last_ms" (latest) are
//   measured from the earliest start, and an info's "elapsed_ms", "ms_per_info" and
//   "per_second" follow from those and the summed count; "max_per_second" is the highest
//   any shard showed (the shards' peaks need not coincide); "info" and "canceled" are those
//   of the shard with the latest arrival;
// - latency distributions (objects with "buckets" under "latency" and each info's
//   "delivery_spread_ms") are added bucket by bucket;
// - thresholds are checked again against the merged figures and the whole load's clients;
// - "settings" are the whole load's: "connections" summed, "user" the base before the
//   shards' prefixes; a "shards" block says which shards were merged and which are missing;
// - the shards' "status" texts are left out (each is one process's window labels); any
//   other field is taken from the first report.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using TReportJson = nlohmann::ordered_json;

struct TShardReport {
  std::string Name;  // where it came from, for the error texts
  TReportJson Report;
};

// Merges reports into merged. The reason, naming the report, when they cannot be merged:
// one is not a report, their settings (other than connections and user) or thresholds
// differ, shard counts differ, a shard comes twice, or a figure is not a number.
std::optional<std::string> MergeReports(const std::vector<TShardReport>& reports, TReportJson& merged);

// The shard indices a merged report lacks ("shards"."missing"); empty when it is whole.
std::vector<int64_t> MissingShards(const TReportJson& merged);

// The exit code a merged report calls for (app/headless/ExitCodes.h): 1 when no client of
// any shard ever connected, 99 when a threshold is crossed, else 0.
int MergedReportExitCode(const TReportJson& merged);
