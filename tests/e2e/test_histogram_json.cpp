// The written form of a distribution reads back to the same histogram, so reports merge exactly.
#include <gtest/gtest.h>

#include <random>

#include "app/headless/HistogramJson.h"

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
  EXPECT_EQ(written["p99"], 0.0);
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
