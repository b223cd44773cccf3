// Pass/fail limits a CI run sets on the console's result, checked when the run ends. Each
// compares one measure of the run with a bound: a count, or a percentage of the target
// number of clients. A new kind (a latency percentile, say) is a new measure name and a
// bound of its own unit; the check and the report take it as they are.
#pragma once
#include <optional>
#include <string>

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

// Reads "N" (a whole number) or "P%" (0 to 100, fractions allowed) into spec's bound;
// the reason when text is neither.
std::optional<std::string> ReadThresholdBound(const std::string& text, TThresholdRule& spec);
