// The run's latency distributions as the console reports them: the interval's share of a
// run's histograms, the JSON block, the summary's table and the p99 thresholds' measures.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/DriverLatency.h"

// What was recorded between two readings of one run's histogram: the bucket counts' difference.
// Its maximum is exact when the run's maximum rose in between; otherwise it is the top of the
// highest bucket the interval filled (within that bucket's 1/64).
TLatencyHistogram IntervalHistogram(const TLatencyHistogram& before, const TLatencyHistogram& now);
TDriverLatency IntervalLatency(const TDriverLatency& before, const TDriverLatency& now);

// {"connect_ms": ..., "first_reply_ms": ..., "reply_ms": ..., "delivery_spread_ms": ...}, each
// in HistogramJson's form.
nlohmann::ordered_json LatencyJson(const TDriverLatency& latency);

// The summary's table, a heading and one line per distribution, times in ms:
//   "Latency (ms)            p50       p90       p99     p99.9       max     count"
//   "connect              0.081     0.120     0.310     0.450     0.512      1000"
// The name column fits the longest name (publish_to_arrival). A distribution without values
// shows "-" for its times.
std::vector<std::string> LatencyLines(const TDriverLatency& latency);
