// The console front end: the window's load test without the window. It runs the same
// driver with the settings from the command line, plays the window's two timers in its own
// loop, prints the status at every interval, and stops the test cleanly when the run time
// is up or on Ctrl-C.
#pragma once
#include <iosfwd>

#include "app/options/ProgramOptions.h"

// Runs one load test. Returns the exit code: 0 when at least one client connected, 1 when
// none ever did, 2 when the JSON report could not be written.
int RunHeadless(const TProgramOptions& options, std::ostream& out, std::ostream& err);
