/*
 * Parses threshold options into a TThresholdRule, filling Measure, Sense, Bound, Percent and Text.
 * When a reason is returned, the rule is left as it was. ReadDeliveryThreshold reuses
 * ReadThresholdBound for the number and then overrides some of the fields it set.
 */
#include "app/options/ThresholdRule.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "cli/DurationText.h"
#include "driver/DriverLatency.h"

// "reply" gives the measure name "reply_ms p99".
std::string P99MeasureName(std::string_view metric) { return std::string(metric) + "_ms p99"; }

std::optional<std::string> ReadP99Threshold(const std::string& text, TThresholdRule& rule) {
  const std::string why =
      "expected METRIC=TIME with METRIC one of connect, first_reply, reply, delivery_spread, publish_to_arrival, tls_handshake and TIME "
      "such as 250ms or 1s";
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return why;
  const std::string metric = text.substr(0, equals);
  bool known = false;
  // Names are matched against kLatencyMetricNames, not against the list in the message.
  for (const std::string_view name : kLatencyMetricNames) known = known || metric == name;
  const auto time = ParseDuration(text.substr(equals + 1));
  // Unknown metrics, unreadable times and zero or negative times all get the same message.
  if (!known || !time || time->count() <= 0) return why;
  rule.Measure = P99MeasureName(metric);
  rule.Sense = TThresholdSense::AtMost;
  // For "reply=250ms", the bound is the count of the parsed duration.
  rule.Bound = static_cast<double>(time->count());
  rule.Percent = false;
  rule.Text = text;
  return std::nullopt;
}

std::optional<std::string> ReadDeliveryThreshold(const std::string& text, TThresholdRule& rule) {
  if (text.empty() || text.back() != '%' || ReadThresholdBound(text, rule))
    return "expected a percentage from 0% to 100% such as 99%";
  // The bound is a share of each info's own clients, not of the target number.
  rule.Measure = kDeliveryMeasure;
  rule.Sense = TThresholdSense::AtLeast;
  // For "99%", ReadThresholdBound has already set Bound to 99, Percent to true and Text; only
  // Percent is reset here, and Bound stays 99.
  rule.Percent = false;
  return std::nullopt;
}

std::optional<std::string> ReadThresholdBound(const std::string& text, TThresholdRule& rule) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  const char* end = number.data() + number.size();
  if (percent) {
    double value = 0;
    const auto r = std::from_chars(number.data(), end, value);
    // from_chars can read "inf", "nan" and negatives, so the finite and range tests are needed;
    // "99.5%" passes.
    if (number.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value) || value < 0 || value > 100)
      return "expected a count such as 20 or a percentage from 0% to 100% such as 5%";
    rule.Bound = value;
  } else {
    int64_t value = 0;
    const auto r = std::from_chars(number.data(), end, value);
    // A count without % must be a whole number, so "2.5" is refused.
    if (number.empty() || r.ec != std::errc() || r.ptr != end || value < 0)
      return "expected a count such as 20 or a percentage from 0% to 100% such as 5%";
    rule.Bound = static_cast<double>(value);
  }
  rule.Percent = percent;
  rule.Text = text;
  return std::nullopt;
}
