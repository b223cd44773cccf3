// TChatForm, the load tester's window: the settings of a test, the Start/Stop button, the
// status labels and the per-info memo, over the GUI-free load driver. The form is the
// driver's settings source (it reads its controls when the driver asks) and plays the two
// window timers.
//
// Threads: everything here runs on the GUI thread (debug builds stop at a call from any
// other, app/gui/MainThread.h); the driver's engine handlers never touch the form.
#pragma once
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "driver/DriverSettingsSource.h"
#include "driver/LoadDriver.h"
#include "driver/RunChartData.h"
#include "app/gui/WindowReport.h"
#include "metrics/MetricsAddress.h"
#include "metrics/MetricsEndpoint.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TRunChartPanel;
class TRunFiguresPanel;

class TChatForm : public QWidget, public IDriverSettingsSource {
public:
  // FormCreate: the controls with the given texts, the driver (idle) and the timers.
  explicit TChatForm(const TSettingsValues& initial = DefaultSettingsValues(), QWidget* parent = nullptr);
  // FormDestroy: stops a running test before the controls go.
  ~TChatForm() override;
  TChatForm(const TChatForm&) = delete;
  TChatForm& operator=(const TChatForm&) = delete;

  // --- Settings controls ---
  QLineEdit* EdClientIP = nullptr;
  QLineEdit* EdClientPort = nullptr;
  QLineEdit* EdMessage = nullptr;
  QCheckBox* cbLoginLink = nullptr;
  QLineEdit* edLoginLink = nullptr;
  QCheckBox* cbAnswer = nullptr;
  QCheckBox* cbTls = nullptr;          // the clients speak TLS
  QCheckBox* cbTlsInsecure = nullptr;  // without verifying the server's certificate
  QLineEdit* edUsername = nullptr;
  QLineEdit* edComputername = nullptr;
  QLineEdit* edDomain = nullptr;

  // --- Display controls ---
  QPushButton* BtStartStop = nullptr;
  QLabel* Label4 = nullptr;  // connected clients and ramp-up time
  QLabel* lbOKs = nullptr;
  QLabel* lbInfos = nullptr;
  QLabel* lbSent = nullptr;
  QLabel* lbGot = nullptr;  // kept up to date but never shown
  QPlainTextEdit* mmInfo = nullptr;
  // Under the memo, the run's own figures (app/gui/RunFiguresPanel.h): its first line,
  // lbClients, has clients established and still connecting, clients lost by cause and info
  // lines without an ID (Label4 counts connecting ones too); under it the latency
  // percentiles. Kept after Stop, captioned as the last run's.
  TRunFiguresPanel* FiguresPanel = nullptr;
  QLabel* lbClients = nullptr;
  // Writes the run's JSON report (the console's --json) to a file the user picks.
  QPushButton* BtSaveReport = nullptr;
  // Under that: connected clients and replies/s over the run, and the latest info's
  // delivery spread, redrawn by the status tick while a test runs.
  TRunChartPanel* ChartPanel = nullptr;

  // --- Timers ---
  QTimer* ConTimer = nullptr;   // 500 ms status tick, running from creation
  QTimer* MakeTimer = nullptr;  // 5000 ms ramp-up tick (--tick), armed by the driver while a test runs
  QTimer* PaceTimer = nullptr;  // the short pacing tick, armed by the driver while a shaped test runs

  // --- Window handlers ---
  void BtStartStopClick();
  void ConTimerTimer();
  void MakeTimerTimer();
  void BtSaveReportClick();
  // The application's exception hook lands here: the message becomes the caption.
  void ApplicationEventsException(const std::exception& e);

  TLoadDriver& Driver() { return *driver_; }

  // The JSON report of the run under way, or of the last one after Stop, written to path;
  // returns why it could not be, in words, or nothing.
  std::string SaveReport(const std::string& path);
  // The first setting Start cannot use, named by its field: "Connection count 'abc': ...";
  // nothing when all are fine.
  std::optional<std::string> SettingsProblem();
  // Serves /metrics while the window is open: the run's figures while it runs, its final
  // ones after Stop. Raises EDnException when the address cannot be had.
  void ServeMetrics(const TMetricsAddress& where);

  // How the window tells the user something went wrong (a message box); tests replace it.
  std::function<void(const QString& title, const QString& text)> Notify;
  // Where Save report writes (a file dialog); empty: nothing is saved. Tests replace it.
  std::function<QString()> AskReportPath;

  // --- IDriverSettingsSource: the controls' current texts ---
  std::string ServerAddressText() override;
  std::string ServerPortText() override;
  std::string ConnectionCountText() override;
  bool LoginLinkChecked() override;
  std::string LoginLinkText() override;
  bool SendAnswerChecked() override;
  std::string UserNameText() override;
  std::string ComputerNameText() override;
  std::string DomainText() override;
  // From the command line; the window has no control for them.
  uint32_t ReplyTimeOutSeconds() override { return replyTimeOutSeconds_; }
  uint64_t MaxHeldResponseBytes() override { return maxHeldResponseBytes_; }
  std::string SourceAddressText() override { return sourceAddresses_; }
  std::string StampItemText() override { return stampItem_; }
  TPublishSettings PublishSettings() override { return publish_; }
  TLoadShape LoadShape() override { return shape_; }
  // The two boxes; the authorities, the name and resumption from the command line.
  TTlsSettings TlsSettings() override;

private:
  uint32_t replyTimeOutSeconds_ = 0;
  uint64_t maxHeldResponseBytes_ = kDefaultMaxHeldResponseBytes;
  std::string sourceAddresses_;
  std::string stampItem_;
  TPublishSettings publish_;
  TLoadShape shape_;  // from the command line; the window has no fields for it
  TTlsSettings tls_;

  // Layout (ChatFormLayout.cpp).
  void CreateControls(const TSettingsValues& initial);
  void ArrangeControls();

  TDriverHooks DriverHooks();
  void ShowStatus(bool memoChanged);
  void ShowRunning(bool running);
  // A new sample for the chart while a test runs; the chart keeps the last run after Stop.
  void ShowChart(const TDriverSnapshot& snapshot);
  // The figures the Stop is about to zero, kept for the panel, the report and the metrics.
  void KeepFinalFigures();
  // The driver's figures now and the status texts of the same moment, shown in the window.
  TDriverSnapshot FiguresNow();
  void PublishMetrics(const TDriverSnapshot& snapshot, bool running);
  // The controls' texts as the run starts with them.
  TSettingsValues SettingsNow();
  // Runs a handler; an exception goes to the application's hook rather than unwinding
  // through Qt's own frames.
  void Guarded(const std::function<void()>& handler);

  std::unique_ptr<TLoadDriver> driver_;
  TRunChartData chartData_;
  std::chrono::steady_clock::time_point chartStart_;
  // The run under way or the last one: its settings and start; after Stop, its final figures.
  std::optional<TWindowRun> run_;
  TMetricsPage metricsPage_;
  std::unique_ptr<TMetricsEndpoint> metrics_;
};
