// The Prometheus text exposition format (version 0.0.4), written by hand: a family's HELP and
// TYPE lines once, then its samples. Names are the caller's; label values are escaped here.
// Histograms are given as upper bounds with cumulative counts, so any distribution that can
// say how many of its values lie at or below a bound can be exposed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The media type a scrape is answered with.
inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

using TMetricLabels = std::vector<std::pair<std::string, std::string>>;

class TPrometheusText {
public:
  // A counter family; each Counter call after it adds one sample (one set of labels).
  void CounterFamily(std::string_view name, std::string_view help);
  void GaugeFamily(std::string_view name, std::string_view help);
  // A sample of the family named last.
  void Sample(uint64_t value, const TMetricLabels& labels = {});
  void Sample(double value, const TMetricLabels& labels = {});
  // A family of one sample, in one call.
  void Counter(std::string_view name, std::string_view help, uint64_t value, const TMetricLabels& labels = {});
  void Gauge(std::string_view name, std::string_view help, double value, const TMetricLabels& labels = {});

  // One histogram: bounds ascending (without +Inf), cumulative[i] the values at or below
  // bounds[i]; count (the +Inf bucket) and sum of all values.
  struct THistogram {
    std::vector<double> Bounds;
    std::vector<uint64_t> Cumulative;
    uint64_t Count = 0;
    double Sum = 0;
  };
  void Histogram(std::string_view name, std::string_view help, const THistogram& histogram);

  const std::string& Text() const { return text_; }

  // A number as the format writes it: integers without a point, "+Inf", "-Inf", "NaN".
  static std::string Number(double value);
  // A label value with backslash, double quote and line feed escaped.
  static std::string EscapeLabelValue(std::string_view value);

private:
  void Family(std::string_view name, std::string_view help, std::string_view type);
  void Line(std::string_view name, const TMetricLabels& labels, const std::string& value);

  std::string text_;
  std::string family_;
};
