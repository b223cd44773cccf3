// The thresholds checked against the run's figures at its end, and how an outcome is told.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/options/ThresholdRule.h"
#include "driver/DriverSnapshot.h"

struct TThresholdOutcome {
  TThresholdRule Rule;
  double Limit = 0;    // the bound in the measure's unit (a percentage resolved against the target)
  double Actual = 0;   // the run's figure
  bool Crossed = false;
};

// The run's figures by measure name.
using TRunMeasures = std::map<std::string, double>;

// "lost": clients lost by any cause; "connected": clients connected when the run ended;
// "<metric>_ms p99" (P99MeasureName): a distribution's p99 in ms, for those with values.
TRunMeasures MeasuresOf(const TDriverSnapshot& snapshot);

// Each threshold against its measure; targetClients resolves percentages. A measure the run
// does not have counts as crossed, so a limit never passes unchecked.
std::vector<TThresholdOutcome> CheckThresholds(const std::vector<TThresholdRule>& thresholds,
                                               const TRunMeasures& measures, int64_t targetClients);

bool AnyCrossed(const std::vector<TThresholdOutcome>& outcomes);

// "Threshold --max-lost 5% (at most 50 lost): crossed, 73 lost".
std::string ThresholdLine(const TThresholdOutcome& outcome);
