// The written form of a distribution reads back to the same histogram, so reports merge exactly.
#include <gtest/gtest.h>

#include <random>

#include "app/headless/HistogramJson.h"
#include "app/headless/LatencyReport.h"

namespace {
void ExpectSame(const TLatencyHistogram& a, const TLatencyHistogram& b) {
  EXPECT_EQ(a.Count(), b.Count());
  EXPECT_EQ(a.Max(), b.Max());
  for (size_t i = 0; i < TLatencyHistogram::kBuckets; ++i) ASSERT_EQ(a.CountIn(i), b.CountIn(i)) << "bucket " << i;
}
}  // namespace

TEST(HistogramJson, WrittenHalvesReadBackAndMergeIntoTheWhole) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> micros(8.0, 2.0);
  TLatencyHistogram whole, first, second;
  for (int i = 0; i < 20000; ++i) {
    const auto value = static_cast<uint64_t>(micros(random));
    whole.Record(value);
    (i % 3 ? first : second).Record(value);
  }
  // Through text, as a merge of report files sees them.
  const auto firstText = HistogramJson(first).dump(), secondText = HistogramJson(second).dump();
  TLatencyHistogram merged;
  ASSERT_TRUE(AddHistogramJson(nlohmann::json::parse(firstText), merged));
  ASSERT_TRUE(AddHistogramJson(nlohmann::json::parse(secondText), merged));
  ExpectSame(whole, merged);
  EXPECT_EQ(HistogramJson(merged), HistogramJson(whole));

  const auto written = HistogramJson(whole);
  EXPECT_EQ(written["count"], 20000);
  EXPECT_DOUBLE_EQ(written["p99"].get<double>(), std::round(whole.Quantile(0.99)) / 1000.0);
}

TEST(HistogramJson, EmptyReadsBackEmpty) {
  TLatencyHistogram empty, back;
  const auto written = HistogramJson(empty);
  EXPECT_EQ(written["count"], 0);
  // No value: no figure that could pass for a time.
  for (const char* key : {"p50", "p90", "p99", "p999", "max"}) EXPECT_TRUE(written[key].is_null()) << key;
  ASSERT_TRUE(AddHistogramJson(written, back));
  EXPECT_EQ(back.Count(), 0u);
}

TEST(HistogramJson, MalformedFormsAreRefusedAndAddNothing) {
  const char* cases[] = {
      R"(null)",
      R"({"max": 1.0})",
      R"({"buckets": [[1, 2]]})",
      R"({"max": 1.0, "buckets": [[1]]})",
      R"({"max": 1.0, "buckets": [[-1, 2]]})",
      R"({"max": 1.0, "buckets": [[1, -2]]})",
      R"({"max": 1.0, "buckets": [[99999, 2]]})",
      R"({"max": -1.0, "buckets": [[1, 2]]})",
      R"({"max": 1.0, "buckets": [[1, 2], "x"]})",
  };
  for (const char* text : cases) {
    TLatencyHistogram histogram;
    EXPECT_FALSE(AddHistogramJson(nlohmann::json::parse(text), histogram)) << text;
    EXPECT_EQ(histogram.Count(), 0u) << text;
  }
}

TEST(IntervalHistogram, TheDifferenceOfTwoReadingsIsWhatWasRecordedBetween) {
  std::mt19937_64 random(11);
  std::lognormal_distribution<double> micros(8.0, 2.0);
  TLatencyHistogram run, alone;
  for (int i = 0; i < 5000; ++i) run.Record(static_cast<uint64_t>(micros(random)));
  const TLatencyHistogram before = run;
  for (int i = 0; i < 3000; ++i) {
    const auto value = static_cast<uint64_t>(micros(random)) + 5;
    run.Record(value);
    alone.Record(value);
  }
  const TLatencyHistogram interval = IntervalHistogram(before, run);
  EXPECT_EQ(interval.Count(), alone.Count());
  for (size_t i = 0; i < TLatencyHistogram::kBuckets; ++i) ASSERT_EQ(interval.CountIn(i), alone.CountIn(i)) << i;
  for (const double q : {0.5, 0.9, 0.99, 0.999}) EXPECT_EQ(interval.Quantile(q), alone.Quantile(q)) << q;
  // The interval's maximum: exact when the run's rose in it, else within its top bucket.
  if (run.Max() > before.Max()) {
    EXPECT_EQ(interval.Max(), alone.Max());
  }
  TLatencyHistogram quiet = run;
  quiet.Record(1000);  // below the run's maximum
  const TLatencyHistogram small = IntervalHistogram(run, quiet);
  EXPECT_EQ(small.Count(), 1u);
  EXPECT_GE(small.Max(), 1000u);
  EXPECT_LE(small.Max(), 1000u + TLatencyHistogram::WidthOf(TLatencyHistogram::BucketOf(1000)));
  EXPECT_EQ(IntervalHistogram(run, run).Count(), 0u);
}

// Every line of the summary's table puts its columns at the same places, the longest name's
// (publish_to_arrival) included, with values or without.
TEST(LatencyLines, EveryNameFitsItsColumn) {
  TDriverLatency latency;
  latency.PublishToArrival.Record(1234);
  latency.Connect.Record(81);
  const std::vector<std::string> lines = LatencyLines(latency);
  ASSERT_EQ(lines.size(), 7u);
  for (const std::string& line : lines) EXPECT_EQ(line.size(), lines[0].size()) << line;
}
