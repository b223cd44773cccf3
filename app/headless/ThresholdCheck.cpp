/*
 * Turns a driver snapshot into named figures, judges each threshold rule against them, and words
 * each outcome. MeasuresOf builds the map that CheckThresholds reads by the rule's measure name,
 * and LowestDeliveryPercent supplies the delivery figure from per-info counts. AnyCrossed and
 * ThresholdLine read the outcomes. A measure missing from the map makes its rule crossed with
 * NoValues set; ActualFigure then gives null and ThresholdLine gives kNoValues.
 */
#include "app/headless/ThresholdCheck.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "app/headless/JsonValues.h"
#include "app/headless/LatencyReport.h"

TRunMeasures MeasuresOf(const TDriverSnapshot& snapshot, std::optional<double> runMs) {
  // The two counts are always present. A p99 entry is added only for a distribution with values,
  // its quantile divided by 1000 to give the milliseconds the measure name carries.
  TRunMeasures measures = {{"lost", static_cast<double>(snapshot.Lost.Total())},
                           {"connected", static_cast<double>(snapshot.Clients)}};
  // An empty distribution has no p99: its threshold is then crossed, never passed unchecked.
  for (const std::string_view metric : kLatencyMetricNames)
    if (const TLatencyHistogram* h = LatencyMetric(snapshot.Latency, metric); h->Count() > 0)
      measures[P99MeasureName(metric)] = static_cast<double>(h->Quantile(0.99)) / 1000.0;
  std::vector<TInfoDelivery> deliveries;
  for (const TInfoFigures& f : snapshot.Infos)
    deliveries.push_back({static_cast<double>(f.Reached), static_cast<double>(f.EstablishedAtFirst), f.Canceled,
                          static_cast<double>(f.FirstMs)});
  // Left out when no info is judged, so a delivery rule then finds no measure and counts as
  // crossed with no values.
  if (const auto lowest = LowestDeliveryPercent(deliveries, runMs)) measures[kDeliveryMeasure] = *lowest;
  return measures;
}

std::optional<double> LowestDeliveryPercent(const std::vector<TInfoDelivery>& infos, std::optional<double> runMs) {
  std::optional<double> lowest;
  for (const TInfoDelivery& i : infos) {
    // An info is only ever seen by an established client, so its base is at least 1.
    if (i.Canceled || i.Established <= 0) continue;
    // With runMs 30000, an info first seen at 29200 is skipped (29200 + 1000 > 30000); one first
    // seen at 28900 is judged.
    if (runMs && i.FirstMs + kDeliverySettleMs > *runMs) continue;
    // Reached 95 of Established 100 gives 95.0; Established is above 0 here, so there is no
    // division by zero.
    const double percent = 100.0 * i.Reached / i.Established;
    if (!lowest || percent < *lowest) lowest = percent;
  }
  return lowest;
}

nlohmann::ordered_json ActualFigure(const TThresholdOutcome& o) {
  return o.NoValues ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(RoundedFigure(o.Actual));
}

std::vector<TThresholdOutcome> CheckThresholds(const std::vector<TThresholdRule>& thresholds,
                                               const TRunMeasures& measures, int64_t targetClients) {
  std::vector<TThresholdOutcome> outcomes;
  for (const TThresholdRule& rule : thresholds) {
    TThresholdOutcome o;
    o.Rule = rule;
    // A percent rule resolves against the target: Bound 5 with targetClients 1000 gives Limit 50.
    o.Limit = rule.Percent ? rule.Bound * static_cast<double>(targetClients) / 100.0 : rule.Bound;
    const auto it = measures.find(rule.Measure);
    if (it == measures.end()) {
      o.Crossed = true;
      o.NoValues = true;
    } else {
      o.Actual = it->second;
      // Both comparisons are strict, so an Actual equal to the Limit passes for either sense.
      o.Crossed = rule.Sense == TThresholdSense::AtMost ? o.Actual > o.Limit : o.Actual < o.Limit;
    }
    outcomes.push_back(o);
  }
  return outcomes;
}

bool AnyCrossed(const std::vector<TThresholdOutcome>& outcomes) {
  for (const TThresholdOutcome& o : outcomes)
    if (o.Crossed) return true;
  return false;
}

std::string ThresholdLine(const TThresholdOutcome& o) {
  const auto figure = [](double value) {
    // Fifteen digits: a bound of an hour in ms is 3600000, not 3.6e+06.
    std::ostringstream s;
    // Rounds to 0.001 before printing, so 12.34567 is shown as 12.346.
    s << std::setprecision(15) << std::round(value * 1000.0) / 1000.0;
    return s.str();
  };
  std::ostringstream line;
  line << "Threshold " << o.Rule.Option << " " << o.Rule.Text << " ("
       << (o.Rule.Sense == TThresholdSense::AtMost ? "at most " : "at least ") << figure(o.Limit) << " "
       << o.Rule.Measure << "): " << (o.Crossed ? "crossed, " : "passed, ");
  if (o.NoValues)
    line << kNoValues;
  else
    line << figure(o.Actual) << " " << o.Rule.Measure;
  return line.str();
}
