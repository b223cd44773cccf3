// The window's panel of the run's own figures, beside the labels the window always had:
// clients established and connecting, lost by cause, and the latency percentiles the report
// gives (p50 to max and the count, per distribution). While a test runs it follows the
// status tick; after Stop it keeps the run's final figures under a caption that says so,
// while the old labels go back to zero.
#pragma once
#include <QGroupBox>

#include "driver/DriverLatency.h"

class QLabel;

class TRunFiguresPanel : public QGroupBox {
public:
  static constexpr const char* kIdleCaption = "No run yet";
  static constexpr const char* kRunningCaption = "This run";
  static constexpr const char* kFinalCaption = "Last run (final)";

  explicit TRunFiguresPanel(QWidget* parent = nullptr);

  // The figures of the run under way.
  void ShowRunning(const std::string& clientFigures, const TDriverLatency& latency);
  // The run's final figures, kept until the next run starts.
  void ShowFinal(const std::string& clientFigures, const TDriverLatency& latency);

  // "Established: 4, connecting: 0, lost: 2 (reset 2), unnamed infos: 0"
  QLabel* Clients = nullptr;
  // One line per distribution, times in ms, as the console's summary prints them.
  QLabel* Latency = nullptr;

private:
  void Show(const char* caption, const std::string& clientFigures, const TDriverLatency& latency);
};
