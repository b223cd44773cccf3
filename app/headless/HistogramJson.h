// The written form of a latency distribution in the reports: the percentiles a reader wants,
// in milliseconds, and the histogram's non-empty buckets, so that reports of shards or
// intervals can be merged exactly afterwards.
//
//   {"p50": 1.234, "p90": ..., "p99": ..., "p999": ..., "max": ..., "count": 1000,
//    "buckets": [[index, count], ...]}
//
// Bucket indices are those of TLatencyHistogram (values in µs: below 128 one bucket each,
// then 64 per power of two); "max" is exact.
#pragma once
#include <nlohmann/json.hpp>

#include "driver/LatencyHistogram.h"

nlohmann::json HistogramJson(const TLatencyHistogram& histogram);

// Adds what HistogramJson wrote to histogram. False, with histogram untouched, when value
// is not that form (a bucket index out of range, a negative count, a missing field).
bool AddHistogramJson(const nlohmann::json& value, TLatencyHistogram& histogram);
