// Pass/fail limits a CI run sets on the console's result, checked when the run ends. Each
// compares one measure of the run with a bound: a count, or a percentage of the target
// number of clients. A new kind (a latency percentile, say) is a new measure name and a
// bound of its own unit; the check and the report take it as they are.
#pragma once
#include <optional>
#include <string>
#include <string_view>

enum class TThresholdSense {
  AtMost,   // crossed when the measure is above the bound
  AtLeast,  // crossed when the measure is below the bound
};

struct TThresholdRule {
  std::string Option;   // as given on the command line: "--max-lost"
  std::string Text;     // the bound as given: "5%", "20"
  std::string Measure;  // what is measured: "lost", "connected"
  TThresholdSense Sense = TThresholdSense::AtMost;
  double Bound = 0;     // a count, or a percentage when Percent
  bool Percent = false; // Bound is a percentage of the target number of clients
};

// The measure of --min-delivery: the lowest share of its clients an info reached, in percent.
inline constexpr const char* kDeliveryMeasure = "% reached";

// Reads "P%" (0 to 100, fractions allowed) for --min-delivery into rule: at least P % of the
// clients established at an info's first arrival must have got it. The reason when not.
std::optional<std::string> ReadDeliveryThreshold(const std::string& text, TThresholdRule& rule);

// The measure name of a distribution's p99 in ms: "reply_ms p99" for "reply".
std::string P99MeasureName(std::string_view metric);

// Reads "METRIC=TIME" (--max-p99) into rule: metric one of the driver's distributions
// (kLatencyMetricNames), TIME a time such as 250ms or 1s, the bound in ms. The reason when
// text is not that.
std::optional<std::string> ReadP99Threshold(const std::string& text, TThresholdRule& rule);

// Reads "N" (a whole number) or "P%" (0 to 100, fractions allowed) into rule's bound;
// the reason when text is neither.
std::optional<std::string> ReadThresholdBound(const std::string& text, TThresholdRule& rule);
