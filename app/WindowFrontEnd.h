// The window front end's entry point: opens the window with the given settings (from the
// command line, or the defaults) and runs until it is closed; returns the exit code.
#pragma once
#include <optional>

#include "driver/DriverSettingsSource.h"
#include "metrics/MetricsAddress.h"

// metrics: where the window serves /metrics while it is open; a port it cannot have ends the
// program with exit code 2 before the window opens.
int RunWindow(int argc, char** argv, const TSettingsValues& initial,
              const std::optional<TMetricsAddress>& metrics = std::nullopt);
