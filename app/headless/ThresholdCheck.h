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
// first arrival that the info reached, over the infos LowestDeliveryPercent judges, when there
// is one. runMs: how long the run had gone when the snapshot was taken, if known.
TRunMeasures MeasuresOf(const TDriverSnapshot& snapshot, std::optional<double> runMs = std::nullopt);

// Each threshold against its measure; targetClients resolves percentages. A measure the run
// does not have counts as crossed, so a limit never passes unchecked.
std::vector<TThresholdOutcome> CheckThresholds(const std::vector<TThresholdRule>& thresholds,
                                               const TRunMeasures& measures, int64_t targetClients);

bool AnyCrossed(const std::vector<TThresholdOutcome>& outcomes);

// An info first seen this close to the run's end may still be on its way to the other clients
// when the run stops them: its delivery is not judged. A server publishing all along would
// otherwise fail --min-delivery by the chance of an info landing in the last moments.
inline constexpr double kDeliverySettleMs = 1000;

// The lowest delivery of the infos judged, in percent; none without such an info. Judged are
// the infos not canceled and, when runMs is known, first seen at least kDeliverySettleMs before
// it. infos: each one's reached clients, its established clients at the first arrival, whether
// it was canceled and when it first arrived (ms since the start).
struct TInfoDelivery {
  double Reached = 0;
  double Established = 0;
  bool Canceled = false;
  double FirstMs = 0;
};
std::optional<double> LowestDeliveryPercent(const std::vector<TInfoDelivery>& infos,
                                            std::optional<double> runMs = std::nullopt);

// "Threshold --max-lost 5% (at most 50 lost): crossed, 73 lost"; "..., crossed, no values"
// for a measure the run has no figure for.
std::string ThresholdLine(const TThresholdOutcome& outcome);
