// loadwright: the window, or with --headless the console front end, over the same driver.
#include <iostream>

#include "app/WindowFrontEnd.h"
#include "app/chart/ChartPicture.h"
#include "app/headless/HeadlessRun.h"
#include "app/options/ProgramOptions.h"
#include "driver/OpenFileLimit.h"
#include "driver/StartupLog.h"

int main(int argc, char** argv) {
  // The options first: a bad value ends the program before it touches anything.
  TProgramOptions options;
  const int parsed = ParseProgramOptions(argc, argv, options, std::cout, std::cerr);
  if (parsed >= 0) return parsed;
  ResetStartupLog();
  // Every client is a socket: take every descriptor the hard limit allows.
  const TOpenFileLimit limit = RaiseOpenFileLimit();
  if (!limit.Error.empty())
    std::cerr << "loadwright: warning: could not raise the open-file limit (" << limit.Error << "); it stays at "
              << limit.Soft << "\n";
  if (options.Headless) return RunHeadless(options, std::cout, std::cerr, WriteChartPicture);
  return RunWindow(argc, argv, options.Settings);
}
