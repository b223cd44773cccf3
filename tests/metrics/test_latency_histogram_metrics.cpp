// A latency distribution as a Prometheus histogram: each bound counts the values at or below
// it (to the distribution's precision), +Inf and _count all of them, _sum their total.
#include <gtest/gtest.h>

#include "app/headless/DriverMetrics.h"

namespace {

uint64_t CountAt(const TPrometheusText::THistogram& h, double bound) {
  for (size_t i = 0; i < h.Bounds.size(); ++i)
    if (h.Bounds[i] == bound) return h.Cumulative[i];
  ADD_FAILURE() << "no bound " << bound;
  return 0;
}

TEST(LatencyHistogramMetrics, BoundsCountWhatLiesAtOrBelowThemAndSumAndCountCoverAll) {
  TLatencyHistogram latency;
  // µs: two exact small ones, one on a bound, a few in the log-linear range, one past the
  // largest bound (10 min), which only +Inf holds.
  for (const uint64_t v : {5u, 100u, 101u, 900u, 1000u, 40000u, 2000000u}) latency.Record(v);
  latency.Record(600'000'000);
  const TPrometheusText::THistogram h = PrometheusHistogram(latency);
  ASSERT_EQ(h.Bounds.size(), h.Cumulative.size());
  const struct {
    double bound;
    uint64_t count;
  } cases[] = {{0.0001, 2}, {0.00025, 3},
               // 1000 µs shares a bucket that reaches 1007 µs: it counts from the next bound on.
               {0.001, 4}, {0.0025, 5}, {0.05, 6}, {2.5, 7}, {300, 7}};
  for (const auto& c : cases) EXPECT_EQ(CountAt(h, c.bound), c.count) << c.bound;
  for (size_t i = 1; i < h.Cumulative.size(); ++i) EXPECT_LE(h.Cumulative[i - 1], h.Cumulative[i]);
  EXPECT_EQ(h.Count, 8u);
  const double total = (5 + 100 + 101 + 900 + 1000 + 40000 + 2000000 + 600'000'000.0) / 1e6;
  EXPECT_NEAR(h.Sum, total, total * 0.008);
}

TEST(LatencyHistogramMetrics, AnEmptyDistributionIsAllZeros) {
  const TPrometheusText::THistogram h = PrometheusHistogram(TLatencyHistogram());
  EXPECT_EQ(h.Count, 0u);
  EXPECT_EQ(h.Sum, 0.0);
  for (const uint64_t c : h.Cumulative) EXPECT_EQ(c, 0u);
}

}  // namespace
