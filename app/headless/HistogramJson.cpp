#include "app/headless/HistogramJson.h"

#include <cmath>
#include <vector>

#include "app/headless/JsonValues.h"

namespace {
nlohmann::json Millis(uint64_t micros) { return RoundedFigure(static_cast<double>(micros) / 1000.0); }

// The exact maximum in µs back from its millisecond figure (rounded to 0.001 ms = 1 µs).
bool MicrosOf(const nlohmann::json& value, uint64_t& micros) {
  if (!value.is_number() || value.get<double>() < 0) return false;
  micros = static_cast<uint64_t>(std::llround(value.get<double>() * 1000.0));
  return true;
}
}  // namespace

nlohmann::json HistogramJson(const TLatencyHistogram& histogram) {
  nlohmann::json buckets = nlohmann::json::array();
  for (size_t b = 0; b < TLatencyHistogram::kBuckets; ++b)
    if (const uint64_t n = histogram.CountIn(b)) buckets.push_back({b, n});
  // Nothing measured: no percentile that could pass for a time.
  if (histogram.Count() == 0)
    return {{"p50", nullptr}, {"p90", nullptr}, {"p99", nullptr}, {"p999", nullptr},
            {"max", nullptr}, {"count", 0},     {"buckets", std::move(buckets)}};
  return {{"p50", Millis(histogram.Quantile(0.50))},  {"p90", Millis(histogram.Quantile(0.90))},
          {"p99", Millis(histogram.Quantile(0.99))},  {"p999", Millis(histogram.Quantile(0.999))},
          {"max", Millis(histogram.Max())},           {"count", histogram.Count()},
          {"buckets", std::move(buckets)}};
}

bool AddHistogramJson(const nlohmann::json& value, TLatencyHistogram& histogram) {
  if (!value.is_object() || !value.contains("buckets") || !value["buckets"].is_array()) return false;
  // An empty distribution has no maximum.
  if (value["buckets"].empty() && value.contains("max") && value["max"].is_null()) return true;
  uint64_t largest = 0;
  if (!value.contains("max") || !MicrosOf(value["max"], largest)) return false;
  std::vector<std::pair<size_t, uint64_t>> counts;
  for (const auto& pair : value["buckets"]) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned())
      return false;
    const auto bucket = pair[0].get<uint64_t>();
    if (bucket >= TLatencyHistogram::kBuckets) return false;
    counts.emplace_back(static_cast<size_t>(bucket), pair[1].get<uint64_t>());
  }
  // Every non-empty bucket holds a value at least its lowest, so that never raises the maximum
  // past the true one; the exact maximum comes with the last bucket.
  for (size_t i = 0; i < counts.size(); ++i) {
    const auto [bucket, n] = counts[i];
    histogram.AddToBucket(bucket, n, i + 1 == counts.size() ? largest : TLatencyHistogram::LowestIn(bucket));
  }
  return true;
}
