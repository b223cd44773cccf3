/*
 * Builds a Prometheus text page in one growing string. Each family call appends its HELP and TYPE
 * lines and remembers the name, and each Sample after it appends one line under that name.
 * Histogram writes a whole family at once, ending with the +Inf bucket, the sum and the count.
 */
#include "metrics/PrometheusText.h"

#include <charconv>
#include <cmath>

namespace {
// HELP text escapes only backslash and line feed.
std::string EscapeHelp(std::string_view help) {
  // Double quotes pass through unchanged here, unlike in label values.
  std::string out;
  out.reserve(help.size());
  for (const char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::string TPrometheusText::Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // to_chars, not printf: the window's process runs in the user's locale, whose decimal
  // comma no scraper reads. Whole numbers as such (a count reads 12, never 1.2e+01); others
  // with the fewest digits that read back as the same double (a bound reads 0.0001).
  char buf[64];
  std::to_chars_result written{};
  // Whole values below 1e15 print with no decimals, so 12.0 gives "12". A larger whole value such
  // as 1e20 goes to the general form, giving "1e+20".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    return std::string(buf, written.ptr);
  }
  // Tries 15, then 16, then 17 significant digits and keeps the first text that parses back to the
  // same double; 0.1 stops at 15 as "0.1".
  for (int digits = 15; digits <= 17; ++digits) {
    written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    double back = 0;
    std::from_chars(buf, written.ptr, back);
    if (back == value) break;
  }
  return std::string(buf, written.ptr);
}

std::string TPrometheusText::EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void TPrometheusText::Family(std::string_view name, std::string_view help, std::string_view type) {
  // Later Sample calls take their line name from family_, so a Sample before any family call
  // writes a line with an empty name.
  family_ = std::string(name);
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  text_ += EscapeHelp(help);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void TPrometheusText::Line(std::string_view name, const TMetricLabels& labels, const std::string& value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    // Labels print in the given order, separated by commas; only the values are escaped.
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += labels[i].first;
      text_ += "=\"";
      text_ += EscapeLabelValue(labels[i].second);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void TPrometheusText::CounterFamily(std::string_view name, std::string_view help) { Family(name, help, "counter"); }
void TPrometheusText::GaugeFamily(std::string_view name, std::string_view help) { Family(name, help, "gauge"); }

void TPrometheusText::Sample(uint64_t value, const TMetricLabels& labels) {
  // to_string keeps every digit of counts above 2^53, which the double overload would round.
  Line(family_, labels, std::to_string(value));
}

void TPrometheusText::Sample(double value, const TMetricLabels& labels) { Line(family_, labels, Number(value)); }

void TPrometheusText::Counter(std::string_view name, std::string_view help, uint64_t value,
                              const TMetricLabels& labels) {
  CounterFamily(name, help);
  Sample(value, labels);
}

void TPrometheusText::Gauge(std::string_view name, std::string_view help, double value, const TMetricLabels& labels) {
  GaugeFamily(name, help);
  Sample(value, labels);
}

void TPrometheusText::Histogram(std::string_view name, std::string_view help, const THistogram& h) {
  Family(name, help, "histogram");
  const std::string base(name);
  // Runs to the shorter of Bounds and Cumulative; extra entries in the longer one are not written.
  for (size_t i = 0; i < h.Bounds.size() && i < h.Cumulative.size(); ++i)
    Line(base + "_bucket", {{"le", Number(h.Bounds[i])}}, std::to_string(h.Cumulative[i]));
  // The +Inf bucket is Count, not the last cumulative entry.
  Line(base + "_bucket", {{"le", "+Inf"}}, std::to_string(h.Count));
  Line(base + "_sum", {}, Number(h.Sum));
  Line(base + "_count", {}, std::to_string(h.Count));
}
