// The simulated server's counters in the Prometheus text format, for its --metrics. Names
// start with vanehub_sim_; the summary's figures under the same words.
#pragma once
#include <string>

#include "sim/SimCounters.h"

std::string SimMetricsText(const SimCounters& counters, double elapsedSeconds);
