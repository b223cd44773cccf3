// Thresholds against a run's figures: counts and percentages of the target, both senses,
// the bound itself passing, and a measure the run lacks never passing unchecked.
#include <gtest/gtest.h>

#include "app/headless/ThresholdCheck.h"

namespace {

// Builds a rule from its option, measure and sense, then parses the bound text into it; a truthy
// result from ReadThresholdBound means the text was refused, so every bound passed here must be
// one the parser accepts.
TThresholdRule Rule(const char* option, const char* measure, TThresholdSense sense, const std::string& bound) {
  TThresholdRule rule;
  rule.Option = option;
  rule.Measure = measure;
  rule.Sense = sense;
  EXPECT_FALSE(ReadThresholdBound(bound, rule)) << bound;
  return rule;
}

// Each case runs one rule against one figure: target is the count a percentage bound is taken of,
// limit the figure the bound resolves to, and crossed the expected verdict.
TEST(ThresholdCheck, EachBoundAgainstItsMeasure) {
  struct Case {
    TThresholdRule rule;
    double actual;
    int64_t target;
    double limit;
    bool crossed;
  };
  const auto most = TThresholdSense::AtMost;
  const auto least = TThresholdSense::AtLeast;
  // Worked limits: "5%" of 1000 is 50, so 50 passes and 51 crosses; "2.5%" of 10 is 0.25, so one
  // lost crosses; "100%" at least of 2000 needs all 2000 connected.
  const Case cases[] = {
      {Rule("--max-lost", "lost", most, "20"), 20, 1000, 20, false},  // the bound itself passes
      {Rule("--max-lost", "lost", most, "20"), 21, 1000, 20, true},
      {Rule("--max-lost", "lost", most, "5%"), 50, 1000, 50, false},
      {Rule("--max-lost", "lost", most, "5%"), 51, 1000, 50, true},
      {Rule("--max-lost", "lost", most, "0"), 1, 10, 0, true},
      {Rule("--max-lost", "lost", most, "2.5%"), 1, 10, 0.25, true},
      {Rule("--min-connected", "connected", least, "100%"), 1017, 2000, 2000, true},
      {Rule("--min-connected", "connected", least, "100%"), 2000, 2000, 2000, false},
      {Rule("--min-connected", "connected", least, "950"), 949, 1000, 950, true},
      {Rule("--min-connected", "connected", least, "0%"), 0, 1000, 0, false},
  };
  for (const Case& c : cases) {
    // The measures map holds only this rule's measure, so exactly one outcome is expected.
    const auto outcomes = CheckThresholds({c.rule}, {{c.rule.Measure, c.actual}}, c.target);
    ASSERT_EQ(outcomes.size(), 1u);
    // Labels a failing case with the option, the bound text and the figure tried.
    const std::string shown = c.rule.Option + " " + c.rule.Text + " with " + std::to_string(c.actual);
    EXPECT_DOUBLE_EQ(outcomes[0].Limit, c.limit) << shown;
    EXPECT_EQ(outcomes[0].Crossed, c.crossed) << shown;
    // With a single outcome, AnyCrossed must agree with that outcome's own verdict.
    EXPECT_EQ(AnyCrossed(outcomes), c.crossed) << shown;
  }
}

// An empty snapshot still reports "lost" as 0, so that rule passes against its limit of 5% of 1000
// = 50; "reply_ms p99" is absent, so its rule is crossed rather than skipped.
TEST(ThresholdCheck, AMeasureTheRunLacksIsCrossedAndLinesNameBoundAndFigure) {
  const TThresholdRule lost = Rule("--max-lost", "lost", TThresholdSense::AtMost, "5%");
  const TThresholdRule unknown = Rule("--max-p99", "reply_ms p99", TThresholdSense::AtMost, "200");
  // Outcomes come back in the order of the rules.
  const auto outcomes = CheckThresholds({lost, unknown}, MeasuresOf(TDriverSnapshot{}), 1000);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].Crossed);
  EXPECT_TRUE(outcomes[1].Crossed);
  // The line gives the option, the bound as typed, the resolved limit with its measure, the
  // verdict and the run's figure.
  EXPECT_EQ(ThresholdLine(outcomes[0]), "Threshold --max-lost 5% (at most 50 lost): passed, 0 lost");
}

// Refused: empty text, a bare sign, suffixes, negatives, fractional counts, more than 100 %, NaN,
// inner spaces and hex; a fractional percentage is still accepted.
TEST(ThresholdCheck, BoundsAreCountsOrPercentages) {
  for (const char* bad : {"", "%", "5x", "-1", "1.5", "101%", "-1%", "nan%", "5 %", "0x10"}) {
    TThresholdRule rule;
    EXPECT_TRUE(ReadThresholdBound(bad, rule)) << bad;
  }
  TThresholdRule rule;
  // Bound keeps the percentage as typed, not the limit derived from a target.
  ASSERT_FALSE(ReadThresholdBound("12.5%", rule));
  EXPECT_TRUE(rule.Percent);
  EXPECT_DOUBLE_EQ(rule.Bound, 12.5);
  // The same rule is read again, so a successful read overwrites both Percent and Bound.
  ASSERT_FALSE(ReadThresholdBound("0", rule));
  EXPECT_FALSE(rule.Percent);
  EXPECT_DOUBLE_EQ(rule.Bound, 0);
}

// A p99 limit is name=duration with an ms, s or m unit, converted to milliseconds under a measure
// named after the distribution.
TEST(ThresholdCheck, P99LimitsNameADistributionAndATime) {
  struct Case {
    const char* text;
    const char* measure;  // empty: refused
    double bound;         // ms
  };
  // Conversions: 1s is 1000, 1.5s is 1500, 2m is 120000. Refused: no '=', nothing after it, zero,
  // negative, a capitalised or unknown name, an empty name, a second '='.
  const Case cases[] = {
      {"reply=250ms", "reply_ms p99", 250},
      {"connect=1s", "connect_ms p99", 1000},
      {"first_reply=1.5s", "first_reply_ms p99", 1500},
      {"delivery_spread=2m", "delivery_spread_ms p99", 120000},
      {"reply", "", 0},         {"reply=", "", 0},        {"reply=0ms", "", 0},   {"reply=-1s", "", 0},
      {"Reply=1s", "", 0},      {"latency=1s", "", 0},    {"=1s", "", 0},         {"reply=1s=2s", "", 0},
  };
  for (const Case& c : cases) {
    TThresholdRule rule;
    const auto why = ReadP99Threshold(c.text, rule);
    // An empty measure marks a case that must be refused.
    if (std::string(c.measure).empty()) {
      EXPECT_TRUE(why) << c.text;
      continue;
    }
    // On refusal, the result dereferences to a reason, which is printed with the text.
    ASSERT_FALSE(why) << c.text << ": " << *why;
    EXPECT_EQ(rule.Measure, c.measure) << c.text;
    EXPECT_DOUBLE_EQ(rule.Bound, c.bound) << c.text;
    EXPECT_FALSE(rule.Percent) << c.text;
    EXPECT_EQ(rule.Sense, TThresholdSense::AtMost) << c.text;
  }
}

// A hundred samples spread evenly over 1 to 100 ms put the 99th percentile near 99, allowed within
// 1 %.
TEST(ThresholdCheck, A99thPercentileIsMeasuredOnlyWhereTheRunHasValues) {
  TDriverSnapshot snapshot;
  for (uint64_t micros = 1; micros <= 100; ++micros) snapshot.Latency.Reply.Record(micros * 1000);  // 1..100 ms
  const TRunMeasures measures = MeasuresOf(snapshot);
  ASSERT_TRUE(measures.count("reply_ms p99"));
  EXPECT_NEAR(measures.at("reply_ms p99"), 99, 99 * 0.01);
  EXPECT_FALSE(measures.count("connect_ms p99"));  // nothing recorded: its limit is crossed
  TThresholdRule rule;
  rule.Option = "--max-p99";
  // A 98 ms limit sits below the measured ~99, so the rule crosses; only the line's prefix is
  // checked because the figure it ends with is not exact.
  ASSERT_FALSE(ReadP99Threshold("reply=98ms", rule));
  const auto outcomes = CheckThresholds({rule}, measures, 10);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].Crossed);
  EXPECT_EQ(ThresholdLine(outcomes[0]).rfind("Threshold --max-p99 reply=98ms (at most 98 reply_ms p99): crossed, ", 0), 0u)
      << ThresholdLine(outcomes[0]);
}

// With nothing recorded, the outcome is crossed and flagged NoValues, the line says "no values"
// and the figure is null rather than 0.
TEST(ThresholdCheck, AMeasureWithoutValuesIsCrossedAndSaidSoNeverAsZero) {
  TThresholdRule rule;
  rule.Option = "--max-p99";
  ASSERT_FALSE(ReadP99Threshold("reply=100ms", rule));
  const auto outcomes = CheckThresholds({rule}, MeasuresOf(TDriverSnapshot{}), 10);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].Crossed);
  EXPECT_TRUE(outcomes[0].NoValues);
  EXPECT_EQ(ThresholdLine(outcomes[0]), "Threshold --max-p99 reply=100ms (at most 100 reply_ms p99): crossed, no values");
  EXPECT_TRUE(ActualFigure(outcomes[0]).is_null());
}

// A delivery bound must be a percentage from 0 to 100; a bare count such as "99" is refused.
TEST(ThresholdCheck, DeliveryIsTheLowestShareAnInfoNotCanceledReached) {
  for (const char* bad : {"", "99", "101%", "-1%", "x%"}) {
    TThresholdRule rule;
    EXPECT_TRUE(ReadDeliveryThreshold(bad, rule)) << bad;
  }
  TThresholdRule rule;
  rule.Option = "--min-delivery";
  ASSERT_FALSE(ReadDeliveryThreshold("95%", rule));
  EXPECT_EQ(rule.Sense, TThresholdSense::AtLeast);
  EXPECT_FALSE(rule.Percent);  // a share of each info's own clients, not of the target

  TDriverSnapshot snapshot;
  // Builds the figures for one info: clients reached, clients established when it first arrived,
  // and whether it was canceled.
  const auto info = [](uint32_t reached, uint32_t established, bool canceled) {
    TInfoFigures f;
    f.Reached = reached;
    f.EstablishedAtFirst = established;
    f.Canceled = canceled;
    return f;
  };
  // Shares are 100 % and 90 %; the canceled info's 10 % is ignored, so the lowest is 90, below 95,
  // and the rule crosses.
  snapshot.Infos = {info(100, 100, false), info(90, 100, false), info(10, 100, true)};
  auto outcomes = CheckThresholds({rule}, MeasuresOf(snapshot), 1000);  // the target plays no part
  EXPECT_DOUBLE_EQ(outcomes[0].Actual, 90);
  EXPECT_TRUE(outcomes[0].Crossed);
  EXPECT_EQ(ThresholdLine(outcomes[0]), "Threshold --min-delivery 95% (at least 95 % reached): crossed, 90 % reached");
  // Clients that connected after the first arrival and got it too can take it past 100 %.
  snapshot.Infos = {info(110, 100, false)};
  outcomes = CheckThresholds({rule}, MeasuresOf(snapshot), 1000);
  EXPECT_FALSE(outcomes[0].Crossed);
  // An info first seen in the run's last second may still be on its way: not judged then,
  // while one seen earlier is, however short its delivery fell.
  TInfoFigures late = info(3, 100, false);
  late.FirstMs = 9500;
  TInfoFigures early = info(100, 100, false);
  early.FirstMs = 8900;
  snapshot.Infos = {early, late};
  outcomes = CheckThresholds({rule}, MeasuresOf(snapshot, 10000), 1000);
  EXPECT_FALSE(outcomes[0].Crossed);
  EXPECT_DOUBLE_EQ(outcomes[0].Actual, 100);
  // The early info now reaches 94 %, so the rule crosses even though the late info's 3 % is still
  // left out.
  early.Reached = 94;
  snapshot.Infos = {early, late};
  outcomes = CheckThresholds({rule}, MeasuresOf(snapshot, 10000), 1000);
  EXPECT_TRUE(outcomes[0].Crossed);
  EXPECT_DOUBLE_EQ(outcomes[0].Actual, 94);
  // Without an info that counts, there is nothing to pass.
  snapshot.Infos = {info(10, 100, true)};
  outcomes = CheckThresholds({rule}, MeasuresOf(snapshot), 1000);
  EXPECT_TRUE(outcomes[0].NoValues);
  EXPECT_TRUE(outcomes[0].Crossed);
}

}  // namespace
