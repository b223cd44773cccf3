// The load test's figures in the Prometheus text format, for --metrics: the clients'
// states, the traffic counters, the lost clients by cause and the latency distributions as
// histograms in seconds. Names start with loadwright_ and carry their unit.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "driver/DriverSnapshot.h"
#include "metrics/PrometheusText.h"

// The bounds, in seconds, the distributions are exposed with: 100 µs to 5 min, the spread a
// reply, a connect or an info's delivery can take.
extern const double kLatencyBoundsSeconds[20];

// A distribution as a Prometheus histogram. Our buckets are finer than the bounds and do not
// line up with them: one of ours is counted under the first bound its highest value does
// not exceed, so a cumulative count may miss values within 1 % below its bound. The sum is
// each bucket's middle times its count (exact below 128 µs, within 0.8 % above).
TPrometheusText::THistogram PrometheusHistogram(const TLatencyHistogram& histogram);

// The whole page. target: the clients asked for; elapsed: since the run's start; running:
// false once the run has stopped (the page then keeps its final figures).
std::string DriverMetricsText(const TDriverSnapshot& snapshot, int64_t target, std::chrono::milliseconds elapsed,
                              bool running);
