// The window front end's entry point, called by loadwright without --headless.
#include <cstdio>

#include "app/WindowFrontEnd.h"
#include "app/gui/ChatForm.h"
#include "app/gui/DisplayCheck.h"
#include "app/gui/ExceptionHookApplication.h"
#include "driver/ErrorWords.h"
#include "engine/DnRtl.h"

int RunWindow(int argc, char** argv, const TSettingsValues& initial, const std::optional<TMetricsAddress>& metrics) {
  // Checked before the application object is built, since building it without a display would
  // abort.
  const std::string missing = MissingDisplayMessage();
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    // Exit code 2, the value the console uses for a run that never started.
    return 2;
  }
  TExceptionHookApplication app(argc, argv);
  TChatForm form(initial);
  if (metrics) {
    try {
      // Metrics are served before the window shows; a failure here ends the program without
      // showing it.
      form.ServeMetrics(*metrics);
    } catch (const EDnException& e) {
      std::fprintf(stderr, "loadwright: cannot serve the metrics on %s: %s\n", metrics->Text().c_str(),
                   e.ErrorSubCode != 0 ? ErrorWithNumber(static_cast<uint32_t>(e.ErrorSubCode)).c_str() : e.what());
      return 2;
    }
    std::fprintf(stderr, "loadwright: metrics at http://%s/metrics\n", metrics->Text().c_str());
  }
  form.show();
  // Runs the event loop and returns its exit code.
  return TExceptionHookApplication::exec();
}
