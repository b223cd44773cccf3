// The thresholds checked against the run's figures at its end, and how an outcome is told.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/options/ThresholdRule.h"
#include "driver/DriverSnapshot.h"

struct TThresholdOutcome {
  TThresholdRule Rule;
  double Limit = 0;    // the bound in the measure's unit (a percentage resolved against the target)
  double Actual = 0;   // the run's figure
  bool Crossed = false;
  bool NoValues = false;  // the run has no figure for the measure (an empty distribution): crossed
};

// How an outcome without a figure is told, in the summary line and the report.
inline constexpr const char* kNoValues = "no values";

// The run's figure for the report: a number, or null when there is none.
nlohmann::ordered_json ActualFigure(const TThresholdOutcome& outcome);

// The run's figures by measure name.
using TRunMeasures = std::map<std::string, double>;

// "lost": clients lost by any cause; "connected": clients established when the run ended;
// "<metric>_ms p99" (P99MeasureName): a distribution's p99 in ms, for those with values;
// kDeliveryMeasure: the lowest share, in percent, of the clients established at an info's
// first arrival that the info reached, over the infos not canceled, when there is one.
TRunMeasures MeasuresOf(const TDriverSnapshot& snapshot);

// Each threshold against its measure; targetClients resolves percentages. A measure the run
// does not have counts as crossed, so a limit never passes unchecked.
std::vector<TThresholdOutcome> CheckThresholds(const std::vector<TThresholdRule>& thresholds,
                                               const TRunMeasures& measures, int64_t targetClients);

bool AnyCrossed(const std::vector<TThresholdOutcome>& outcomes);

// The lowest delivery of the infos that were not canceled, in percent; none without such an
// info. infos: each one's reached clients, its established clients at the first arrival and
// whether it was canceled.
struct TInfoDelivery {
  double Reached = 0;
  double Established = 0;
  bool Canceled = false;
};
std::optional<double> LowestDeliveryPercent(const std::vector<TInfoDelivery>& infos);

// "Threshold --max-lost 5% (at most 50 lost): crossed, 73 lost"; "..., crossed, no values"
// for a measure the run has no figure for.
std::string ThresholdLine(const TThresholdOutcome& outcome);
