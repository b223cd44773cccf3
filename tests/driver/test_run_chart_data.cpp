// The chart's figures without the chart: replies per second between snapshots (counters
// that wrap included), samples over a run and how a long run is folded, and the delivery
// curve read from a spread histogram.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/RunChartData.h"
#include "driver/SnapshotRates.h"

namespace {

using std::chrono::milliseconds;

TDriverSnapshot Counters(size_t clients, uint64_t oks, uint64_t infos) {
  TDriverSnapshot s;
  s.Clients = clients;
  s.OkCount = oks;
  s.InfoCount = infos;
  return s;
}

TEST(SnapshotRates, RepliesPerSecondBetweenTwoSnapshots) {
  struct Case {
    const char* name;
    TDriverSnapshot before, now;
    milliseconds span;
    double perSecond;
  };
  const Case cases[] = {
      {"nothing yet", Counters(0, 0, 0), Counters(0, 0, 0), milliseconds(500), 0},
      {"oks and infos both count", Counters(3, 10, 4), Counters(5, 60, 14), milliseconds(500), 120},
      {"a part of a second", Counters(0, 0, 0), Counters(0, 3, 0), milliseconds(250), 12},
      {"totals past 32 bits", Counters(0, 5000000000u, 0), Counters(0, 5000000010u, 0), milliseconds(1000), 10},
      {"a rise of more than 32 bits", Counters(0, 0, 0), Counters(0, UINT32_MAX, UINT32_MAX), milliseconds(1000),
       2.0 * UINT32_MAX},
      {"no time passed counts as a second", Counters(0, 0, 0), Counters(0, 7, 0), milliseconds(0), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(PerSecond(static_cast<double>(RepliesBetween(c.before, c.now)), c.span), c.perSecond);
  }
}

// A sample a second apart at least, with the rate over that time; the run's end is always one.
TEST(RunChartData, SamplesASecondApartWithTheRateSinceTheOneBefore) {
  TRunChartData chart;
  struct Step {
    milliseconds elapsed;
    TDriverSnapshot figures;
    bool last, taken;
  };
  const Step steps[] = {
      {milliseconds(500), Counters(10, 5, 0), false, false},  // too early: the bursts of the start, not a rate
      {milliseconds(1000), Counters(20, 25, 5), false, true},
      {milliseconds(1500), Counters(18, 35, 5), false, false},
      {milliseconds(2500), Counters(18, 35, 55), false, true},
      {milliseconds(2900), Counters(17, 35, 85), true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.elapsed.count());
    if (!step.last) {
      EXPECT_EQ(chart.SampleDue(step.elapsed), step.taken);
    }
    EXPECT_EQ(chart.Add(step.elapsed, step.figures, step.last), step.taken);
  }
  const std::vector<TChartSample>& s = chart.Samples();
  ASSERT_EQ(s.size(), 3u);
  const TChartSample expected[] = {{1.0, 20, 30}, {2.5, 18, 40}, {2.9, 17, 75}};
  for (size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(s[i].ElapsedSeconds, expected[i].ElapsedSeconds);
    EXPECT_EQ(s[i].Connected, expected[i].Connected);
    EXPECT_DOUBLE_EQ(s[i].RepliesPerSecond, expected[i].RepliesPerSecond);
  }
  EXPECT_TRUE(chart.LatestInfoId().empty());
  EXPECT_TRUE(chart.Spread().empty());
}

// A long run folds pairs of samples into one: the count stays bounded, the run's end is the
// last sample, and the replies the folded samples stand for add up to every reply.
TEST(RunChartData, LongRunFoldsSamplesWithoutLosingReplies) {
  TRunChartData chart;
  uint32_t replies = 0;
  const size_t ticks = 3 * TRunChartData::kMaxSamples + 7;
  for (size_t t = 1; t <= ticks; ++t) {
    replies += static_cast<uint32_t>(t % 7) * 100;  // an uneven rate, so folding must weigh it right
    chart.Add(milliseconds(1000 * t), Counters(t, replies, 0), t == ticks);
  }
  const std::vector<TChartSample>& s = chart.Samples();
  ASSERT_LT(s.size(), TRunChartData::kMaxSamples);
  ASSERT_GT(s.size(), TRunChartData::kMaxSamples / 4);
  double counted = 0, start = 0;
  for (const TChartSample& sample : s) {
    ASSERT_GT(sample.ElapsedSeconds, start);
    counted += sample.RepliesPerSecond * (sample.ElapsedSeconds - start);
    start = sample.ElapsedSeconds;
  }
  EXPECT_DOUBLE_EQ(s.back().ElapsedSeconds, ticks * 1.0);
  EXPECT_EQ(s.back().Connected, ticks);
  EXPECT_NEAR(counted, replies, 1e-6 * replies);

  // The run's end on the millisecond of the last tick adds nothing.
  chart.Add(milliseconds(1000 * ticks), Counters(0, replies, 0), true);
  EXPECT_EQ(chart.Samples().size(), s.size());
  EXPECT_EQ(chart.Samples().back().Connected, ticks);
}

TEST(RunChartData, SpreadIsTheCumulativeDeliveryCurveOfTheHistogram) {
  struct Case {
    const char* name;
    std::vector<uint64_t> micros;  // each client's arrival after the first client's
    std::vector<TSpreadPoint> points;
  };
  const Case cases[] = {
      {"no arrival", {}, {}},
      {"exact below 128 us", {0, 0, 5, 127}, {{0, 2}, {0.005, 3}, {0.127, 4}}},
      // 1000 and 1003 share the bucket 1000..1007; the last bucket ends at the maximum.
      {"a bucket's largest value, the maximum in the last", {1003, 1000, 1010}, {{1.007, 2}, {1.010, 3}}},
      {"seconds apart", {0, 2'000'000}, {{0, 1}, {2000.0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLatencyHistogram spread;
    for (uint64_t m : c.micros) spread.Record(m);
    const std::vector<TSpreadPoint> points = SpreadPoints(spread);
    ASSERT_EQ(points.size(), c.points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(points[i].AfterMs, c.points[i].AfterMs);
      EXPECT_EQ(points[i].Clients, c.points[i].Clients);
    }
  }
  TRunChartData chart;
  TLatencyHistogram spread;
  spread.Record(0);
  spread.Record(40);
  chart.SetLatestInfo("4711", spread);
  EXPECT_EQ(chart.LatestInfoId(), "4711");
  ASSERT_EQ(chart.Spread().size(), 2u);
  EXPECT_EQ(chart.Spread().back().Clients, 2u);
}

}  // namespace
