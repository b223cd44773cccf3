// The window's handlers: creation and destruction, the Start/Stop button, the two timers,
// the exception hook, and the hooks through which the driver drives the window.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "app/chart/RunChartPanel.h"
#include "app/gui/ChatForm.h"
#include "driver/DriverErrors.h"
#include "app/gui/ExceptionHookApplication.h"
#include "app/gui/MainThread.h"
#include "app/gui/RunFiguresPanel.h"
#include "app/headless/DriverMetrics.h"
#include "app/options/SettingChecks.h"
#include "driver/IntegerText.h"

namespace {
constexpr int kConTimerIntervalMs = 500;
constexpr int kMakeTimerIntervalMs = 5000;
}  // namespace

TChatForm::TChatForm(const TSettingsValues& initial, QWidget* parent)
    : QWidget(parent),
      replyTimeOutSeconds_(initial.ReplyTimeOutSeconds),
      maxHeldResponseBytes_(initial.MaxHeldResponseBytes),
      sourceAddresses_(initial.SourceAddresses),
      stampItem_(initial.StampItem),
      publish_(initial.Publish),
      shape_(initial.Shape),
      tls_(initial.Tls) {
  CreateControls(initial);
  ArrangeControls();

  ConTimer = new QTimer(this);
  ConTimer->setObjectName(QStringLiteral("ConTimer"));
  ConTimer->setInterval(kConTimerIntervalMs);
  MakeTimer = new QTimer(this);
  MakeTimer->setObjectName(QStringLiteral("MakeTimer"));
  MakeTimer->setInterval(kMakeTimerIntervalMs);
  PaceTimer = new QTimer(this);
  PaceTimer->setObjectName(QStringLiteral("PaceTimer"));
  PaceTimer->setInterval(static_cast<int>(TLoadDriver::kPaceIntervalMs));

  driver_ = std::make_unique<TLoadDriver>(*this, DriverHooks());

  Notify = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };
  AskReportPath = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), QStringLiteral("loadwright-report.json"),
                                        QStringLiteral("JSON (*.json);;All files (*)"));
  };

  connect(BtStartStop, &QPushButton::clicked, this, [this] { BtStartStopClick(); });
  connect(BtSaveReport, &QPushButton::clicked, this, [this] { BtSaveReportClick(); });
  connect(ConTimer, &QTimer::timeout, this, [this] { ConTimerTimer(); });
  connect(MakeTimer, &QTimer::timeout, this, [this] { MakeTimerTimer(); });
  connect(PaceTimer, &QTimer::timeout, this, [this] {
    LW_ASSERT_MAIN_THREAD();
    Guarded([this] { driver_->Pace(); });
  });
  // The program's one window takes the application's exceptions into its caption.
  if (auto* app = dynamic_cast<TExceptionHookApplication*>(QCoreApplication::instance()))
    app->OnException = [this](const std::exception& e) { ApplicationEventsException(e); };

  ConTimer->start();
}

TChatForm::~TChatForm() {
  LW_ASSERT_MAIN_THREAD();
  if (auto* app = dynamic_cast<TExceptionHookApplication*>(QCoreApplication::instance())) app->OnException = nullptr;
  // Stopping pumps events while the clients close; the timers' handlers may still run then
  // and find the driver whole. Only then do the timers stop and the driver go.
  try {
    driver_->StopEngine();
  } catch (const std::exception&) {
    // Nobody is left to read a caption.
  }
  ConTimer->stop();
  MakeTimer->stop();
  PaceTimer->stop();
  if (metrics_) metrics_->Stop();
  driver_.reset();
}

TDriverHooks TChatForm::DriverHooks() {
  TDriverHooks hooks;
  hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  hooks.SetMakeTimerEnabled = [this](bool enabled) {
    if (enabled)
      MakeTimer->start(static_cast<int>(driver_->TopUpIntervalMs()));  // counts the interval from now
    else
      MakeTimer->stop();
  };
  hooks.SetPaceTimerEnabled = [this](bool enabled) {
    if (enabled)
      PaceTimer->start();
    else
      PaceTimer->stop();
  };
  hooks.SetStartStopEnabled = [this](bool enabled) { BtStartStop->setEnabled(enabled); };
  hooks.RunningChanged = [this](bool running) { ShowRunning(running); };
  return hooks;
}

void TChatForm::BtStartStopClick() {
  LW_ASSERT_MAIN_THREAD();
  Guarded([this] {
    if (driver_->Running()) {
      KeepFinalFigures();
      driver_->Stop();
      return;
    }
    // A setting the run could not use is said before anything starts, naming its field.
    if (const auto problem = SettingsProblem()) {
      Notify(QStringLiteral("Cannot start the test"), QString::fromStdString(*problem));
      return;
    }
    TWindowRun run;
    run.Settings = SettingsNow();
    run.StartedAt = std::chrono::system_clock::now();
    run_ = std::move(run);
    try {
      driver_->Start();
    } catch (const TStartRefused& refused) {
      // Settings that pass their form but not the start (a name that does not resolve, no
      // source of the server's family) are said the same way, and nothing runs.
      run_.reset();
      Notify(QStringLiteral("Cannot start the test"),
             QString::fromStdString(std::string(refused.what()) + ". The test was not started."));
    }
  });
}

void TChatForm::BtSaveReportClick() {
  LW_ASSERT_MAIN_THREAD();
  const QString path = AskReportPath ? AskReportPath() : QString();
  if (path.isEmpty()) return;
  const std::string why = SaveReport(path.toStdString());
  if (!why.empty())
    Notify(QStringLiteral("Save report"),
           QStringLiteral("Cannot write the report to '%1': %2").arg(path, QString::fromStdString(why)));
}

std::string TChatForm::SaveReport(const std::string& path) {
  LW_ASSERT_MAIN_THREAD();
  if (!run_) return "no test has run yet";
  TWindowRun report = *run_;
  if (driver_->Running()) {
    // The run's figures now, the labels' texts of the same moment.
    report.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chartStart_);
    report.Snapshot = FiguresNow();
    report.Status = driver_->Status();
    report.StopReason = "running";
  }
  return WriteTextFile(path, WindowReportJson(report));
}

std::optional<std::string> TChatForm::SettingsProblem() {
  LW_ASSERT_MAIN_THREAD();
  const auto named = [](const char* field, const std::string& value, const std::string& why) {
    return std::string(field) + " '" + value + "': " + why + ". The test was not started.";
  };
  const std::string addresses = ServerAddressText(), port = ServerPortText(), count = ConnectionCountText();
  if (auto why = AddressListProblem(addresses)) return named("Server address", addresses, *why);
  if (auto why = PortProblem(port)) return named("Server port", port, *why);
  if (auto why = ConnectionCountProblem(count)) return named("Connection count", count, *why);
  if (LoginLinkChecked())
    if (auto why = LoginLinkProblem(LoginLinkText())) return named("Login Link", LoginLinkText(), *why);
  return std::nullopt;
}

TSettingsValues TChatForm::SettingsNow() {
  TSettingsValues v;
  v.ServerAddresses = ServerAddressText();
  v.ServerPort = ServerPortText();
  v.ConnectionCount = ConnectionCountText();
  v.LoginLinkMode = LoginLinkChecked();
  v.LoginLink = LoginLinkText();
  v.SendAnswer = SendAnswerChecked();
  v.UserName = UserNameText();
  v.ComputerName = ComputerNameText();
  v.Domain = DomainText();
  v.ReplyTimeOutSeconds = replyTimeOutSeconds_;
  v.MaxHeldResponseBytes = maxHeldResponseBytes_;
  v.SourceAddresses = sourceAddresses_;
  v.StampItem = stampItem_;
  v.Publish = publish_;
  return v;
}

void TChatForm::KeepFinalFigures() {
  LW_ASSERT_MAIN_THREAD();
  if (!run_) return;
  run_->Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chartStart_);
  run_->Snapshot = FiguresNow();
  run_->Status = driver_->Status();
  run_->StopReason = "stop";
  FiguresPanel->ShowFinal(run_->Status.Figures, run_->Snapshot.Latency);
  PublishMetrics(run_->Snapshot, false);
}

TDriverSnapshot TChatForm::FiguresNow() {
  LW_ASSERT_MAIN_THREAD();
  TDriverSnapshot snapshot;
  try {
    snapshot = driver_->StatusTickAndSnapshot();
  } catch (const std::exception&) {
    // The tick reads the settings, and a count edited into no number raises (the timer's
    // ticks have put that in the caption already); the report goes ahead all the same, with
    // the texts of the last good tick.
    snapshot = driver_->Snapshot();
  }
  // This took the status tick's texts: the window shows them too, info lines included.
  ShowStatus(true);
  return snapshot;
}

void TChatForm::ServeMetrics(const TMetricsAddress& where) {
  LW_ASSERT_MAIN_THREAD();
  metrics_ = std::make_unique<TMetricsEndpoint>([this] { return metricsPage_.Get(); });
  PublishMetrics(run_ ? run_->Snapshot : TDriverSnapshot(), driver_->Running());
  try {
    metrics_->Start(where.Address, where.Port);
  } catch (...) {
    metrics_.reset();
    throw;
  }
}

void TChatForm::PublishMetrics(const TDriverSnapshot& snapshot, bool running) {
  if (!metrics_) return;
  int64_t target = 0;
  try {
    if (run_) target = IntegerValue(run_->Settings.ConnectionCount);
  } catch (const std::exception&) {
    // Checked at Start; a report of a run never started has no target.
  }
  const auto elapsed = run_ ? (running ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - chartStart_)
                                       : run_->Elapsed)
                            : std::chrono::milliseconds(0);
  metricsPage_.Set(DriverMetricsText(snapshot, target, elapsed, running));
}

void TChatForm::MakeTimerTimer() {
  LW_ASSERT_MAIN_THREAD();
  Guarded([this] { driver_->TopUp(); });
}

void TChatForm::ConTimerTimer() {
  LW_ASSERT_MAIN_THREAD();
  Guarded([this] {
    ShowStatus(driver_->StatusTick());
    // After Stop the panel, the chart and the metrics keep the last run's final figures.
    if (!driver_->Running()) return;
    const TDriverSnapshot snapshot = driver_->Snapshot();
    FiguresPanel->ShowRunning(driver_->Status().Figures, snapshot.Latency);
    PublishMetrics(snapshot, true);
    ShowChart(snapshot);
  });
}

void TChatForm::ApplicationEventsException(const std::exception& e) {
  LW_ASSERT_MAIN_THREAD();
  setWindowTitle(QString::fromStdString(e.what()));
}

void TChatForm::ShowStatus(bool memoChanged) {
  LW_ASSERT_MAIN_THREAD();
  const TStatusTexts& status = driver_->Status();
  Label4->setText(QString::fromStdString(status.Connected));
  lbOKs->setText(QString::fromStdString(status.Oks));
  lbInfos->setText(QString::fromStdString(status.Infos));
  lbGot->setText(QString::fromStdString(status.Got));
  lbSent->setText(QString::fromStdString(status.Sent));
  if (!memoChanged) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(status.MemoLines.size()));
  for (const std::string& line : status.MemoLines) lines.append(QString::fromStdString(line));
  mmInfo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TChatForm::ShowChart(const TDriverSnapshot& snapshot) {
  LW_ASSERT_MAIN_THREAD();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chartStart_);
  if (!chartData_.SampleDue(elapsed)) return;
  chartData_.Add(elapsed, snapshot);
  std::string id;
  TLatencyHistogram spread;
  bool fromPublish = false;
  if (driver_->LatestInfoSpread(id, spread, &fromPublish)) chartData_.SetLatestInfo(id, spread, fromPublish);
  ChartPanel->ShowData(chartData_);
}

void TChatForm::ShowRunning(bool running) {
  LW_ASSERT_MAIN_THREAD();
  if (running) {
    // A new run starts a new chart; the counters start from zero with it.
    chartData_ = TRunChartData();
    chartStart_ = std::chrono::steady_clock::now();
    ChartPanel->ShowData(chartData_);
    FiguresPanel->ShowRunning(driver_->Status().Figures, TDriverLatency());
    BtSaveReport->setEnabled(true);
  }
  BtStartStop->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
  for (QLineEdit* identity : {edUsername, edComputername, edDomain}) identity->setEnabled(!running);
  // Read at Start: a change while running would not be what the clients do.
  for (QCheckBox* box : {cbTls, cbTlsInsecure}) box->setEnabled(!running);
}

void TChatForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    TExceptionHookApplication::Report(e);
  }
}

TTlsSettings TChatForm::TlsSettings() {
  TTlsSettings tls = tls_;
  tls.On = cbTls->isChecked();
  tls.Verify = !cbTlsInsecure->isChecked();
  return tls;
}
