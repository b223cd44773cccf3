/*
 * Works with cumulative latency histograms. Interval histograms are the bucket-by-bucket growth
 * between two snapshots. A set of metrics can be rendered as JSON blocks or as a fixed-width text
 * table whose rows follow kLatencyMetricNames.
 */
#include "app/headless/LatencyReport.h"

#include <algorithm>
#include <cstdio>

#include "app/headless/HistogramJson.h"

TLatencyHistogram IntervalHistogram(const TLatencyHistogram& before, const TLatencyHistogram& now) {
  TLatencyHistogram interval;
  // After the loop, top is the highest bucket whose count grew. It stays kBuckets when nothing
  // grew, and then the empty histogram is returned.
  size_t top = TLatencyHistogram::kBuckets;
  for (size_t b = 0; b < TLatencyHistogram::kBuckets; ++b)
    if (now.CountIn(b) > before.CountIn(b)) top = b;
  if (top == TLatencyHistogram::kBuckets) return interval;
  // If the cumulative max rose, the new max was measured in this interval, so it is exact.
  // Otherwise the interval's largest value lies in bucket top, capped by both that bucket's last
  // value and the overall max. For example, a top bucket from 200 with width 4 caps at 203.
  const uint64_t largest = now.Max() > before.Max()
                               ? now.Max()
                               : std::min(now.Max(), TLatencyHistogram::LowestIn(top) + TLatencyHistogram::WidthOf(top) - 1);
  // Lower buckets are added at their lowest value so they cannot raise the max; only the top
  // bucket carries largest.
  for (size_t b = 0; b <= top; ++b)
    if (now.CountIn(b) > before.CountIn(b))
      interval.AddToBucket(b, now.CountIn(b) - before.CountIn(b),
                           b == top ? largest : TLatencyHistogram::LowestIn(b));
  return interval;
}

TDriverLatency IntervalLatency(const TDriverLatency& before, const TDriverLatency& now) {
  TDriverLatency interval;
  interval.Connect = IntervalHistogram(before.Connect, now.Connect);
  interval.FirstReply = IntervalHistogram(before.FirstReply, now.FirstReply);
  interval.Reply = IntervalHistogram(before.Reply, now.Reply);
  interval.DeliverySpread = IntervalHistogram(before.DeliverySpread, now.DeliverySpread);
  interval.PublishToArrival = IntervalHistogram(before.PublishToArrival, now.PublishToArrival);
  return interval;
}

nlohmann::ordered_json LatencyJson(const TDriverLatency& latency) {
  nlohmann::ordered_json block;
  // Keys are the metric name plus "_ms". ordered_json keeps them in kLatencyMetricNames order.
  for (const std::string_view metric : kLatencyMetricNames)
    block[std::string(metric) + "_ms"] = HistogramJson(*LatencyMetric(latency, metric));
  return block;
}

std::vector<std::string> LatencyLines(const TDriverLatency& latency) {
  char line[160];
  std::vector<std::string> lines;
  std::snprintf(line, sizeof line, "%-18s %9s %9s %9s %9s %9s %9s", "Latency (ms)", "p50", "p90", "p99", "p99.9", "max",
                "count");
  lines.push_back(line);
  for (const std::string_view metric : kLatencyMetricNames) {
    const TLatencyHistogram& h = *LatencyMetric(latency, metric);
    // An unmeasured metric shows dashes and a count of 0 rather than zeros that would read as
    // times.
    if (h.Count() == 0) {
      // Nothing measured: no figure that could pass for a time.
      std::snprintf(line, sizeof line, "%-18s %9s %9s %9s %9s %9s %9d", std::string(metric).c_str(), "-", "-", "-", "-",
                    "-", 0);
      lines.push_back(line);
      continue;
    }
    const auto ms = [](uint64_t micros) { return static_cast<double>(micros) / 1000.0; };
    std::snprintf(line, sizeof line, "%-18s %9.3f %9.3f %9.3f %9.3f %9.3f %9llu", std::string(metric).c_str(), ms(h.Quantile(0.50)),
                  ms(h.Quantile(0.90)), ms(h.Quantile(0.99)), ms(h.Quantile(0.999)), ms(h.Max()),
                  static_cast<unsigned long long>(h.Count()));
    lines.push_back(line);
  }
  return lines;
}
