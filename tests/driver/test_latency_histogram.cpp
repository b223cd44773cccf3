// The latency histogram against exact quantiles of random samples, its buckets' layout,
// merging, and recording from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "driver/LatencyHistogram.h"

namespace {

// The exact quantile as the histogram defines it: the smallest sample with at least q of all
// samples at or below it.
uint64_t ExactQuantile(std::vector<uint64_t> sorted, double q) {
  const auto rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size()))));
  return sorted[rank - 1];
}

TEST(LatencyHistogram, BucketsCoverEveryValueOnceAndStayWithinOnePercent) {
  for (size_t b = 0; b + 1 < TLatencyHistogram::kBuckets; ++b) {
    ASSERT_EQ(TLatencyHistogram::LowestIn(b) + TLatencyHistogram::WidthOf(b), TLatencyHistogram::LowestIn(b + 1))
        << "bucket " << b;
    const uint64_t low = TLatencyHistogram::LowestIn(b);
    ASSERT_EQ(TLatencyHistogram::BucketOf(low), b);
    ASSERT_EQ(TLatencyHistogram::BucketOf(low + TLatencyHistogram::WidthOf(b) - 1), b);
    // Half a bucket's width, the most a reported middle can be off, is within 1 % of its values.
    ASSERT_LE(static_cast<double>(TLatencyHistogram::WidthOf(b) / 2), 0.01 * static_cast<double>(std::max<uint64_t>(low, 1)) + 0.5)
        << "bucket " << b;
  }
  EXPECT_EQ(TLatencyHistogram::BucketOf(TLatencyHistogram::kLargestTracked * 3), TLatencyHistogram::kBuckets - 1);
}

TEST(LatencyHistogram, QuantilesAgreeWithExactOnesOfRandomSamples) {
  std::mt19937_64 random(20261213);
  struct Shape {
    const char* name;
    std::function<uint64_t()> draw;
  };
  std::exponential_distribution<double> exponential(1.0 / 5000);
  std::lognormal_distribution<double> wide(9.0, 2.5);
  std::uniform_int_distribution<uint64_t> small(0, 300);
  const Shape shapes[] = {
      {"exponential around 5 ms", [&] { return static_cast<uint64_t>(exponential(random)); }},
      {"log-normal over seven decades", [&] { return static_cast<uint64_t>(wide(random)); }},
      {"small exact values", [&] { return small(random); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TLatencyHistogram h;
    std::vector<uint64_t> samples(20000);
    for (auto& s : samples) {
      s = shape.draw();
      h.Record(s);
    }
    std::sort(samples.begin(), samples.end());
    EXPECT_EQ(h.Count(), samples.size());
    EXPECT_EQ(h.Max(), samples.back());
    for (double q : {0.5, 0.9, 0.99, 0.999, 1.0}) {
      const double exact = static_cast<double>(ExactQuantile(samples, q));
      EXPECT_NEAR(static_cast<double>(h.Quantile(q)), exact, std::max(1.0, exact * 0.01)) << "q " << q;
    }
  }
}

TEST(LatencyHistogram, MergedHalvesEqualTheWholeAndClearEmpties) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> wide(8.0, 2.0);
  TLatencyHistogram whole, first, second;
  for (int i = 0; i < 5000; ++i) {
    const auto v = static_cast<uint64_t>(wide(random));
    whole.Record(v);
    (i % 2 ? first : second).Record(v);
  }
  TLatencyHistogram merged(first);
  merged.Add(second);
  EXPECT_EQ(merged.Count(), whole.Count());
  EXPECT_EQ(merged.Max(), whole.Max());
  for (double q : {0.01, 0.5, 0.9, 0.99, 0.999}) EXPECT_EQ(merged.Quantile(q), whole.Quantile(q)) << q;
  merged.Clear();
  EXPECT_EQ(merged.Count(), 0u);
  EXPECT_EQ(merged.Max(), 0u);
  EXPECT_EQ(merged.Quantile(0.5), 0u);
}

TEST(LatencyHistogram, ThreadsRecordingAtOnceLoseNothing) {
  TLatencyHistogram h;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&h, t] {
      for (uint64_t i = 0; i < 20000; ++i) h.Record(i * 7 + static_cast<uint64_t>(t));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(h.Count(), 80000u);
  EXPECT_EQ(h.Max(), 19999u * 7 + 3);
}

}  // namespace
