// The window front end's entry point: opens the window with the given settings (from the
// command line, or the defaults) and runs until it is closed; returns the exit code.
#pragma once
#include "driver/DriverSettingsSource.h"

int RunWindow(int argc, char** argv, const TSettingsValues& initial);
