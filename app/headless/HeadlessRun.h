// The console front end: the window's load test without the window. It runs the same
// driver with the settings from the command line, plays the window's two timers in its own
// loop, prints the status at every interval, and stops the test cleanly when the run time
// is up or on Ctrl-C.
#pragma once
#include <iosfwd>

#include "app/headless/ChartWriter.h"
#include "app/options/ProgramOptions.h"

// Runs one load test. Returns the exit code (app/headless/ExitCodes.h): 0 passed, 1 no
// client ever connected, 3 the report, the series or the chart could not be written (the
// report is printed on err instead), 99 a threshold was crossed, 128 + the signal when
// interrupted (after the report is written). chart draws --chart's picture.
int RunHeadless(const TProgramOptions& options, std::ostream& out, std::ostream& err, const TChartWriter& chart = {});
