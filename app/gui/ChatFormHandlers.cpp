// The window's handlers: creation and destruction, the Start/Stop button, the two timers,
// the exception hook, and the hooks through which the driver drives the window.
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "app/chart/RunChartPanel.h"
#include "app/gui/ChatForm.h"
#include "app/gui/ExceptionHookApplication.h"
#include "app/gui/MainThread.h"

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

  connect(BtStartStop, &QPushButton::clicked, this, [this] { BtStartStopClick(); });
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
    if (driver_->Running())
      driver_->Stop();
    else
      driver_->Start();
  });
}

void TChatForm::MakeTimerTimer() {
  LW_ASSERT_MAIN_THREAD();
  Guarded([this] { driver_->TopUp(); });
}

void TChatForm::ConTimerTimer() {
  LW_ASSERT_MAIN_THREAD();
  Guarded([this] {
    ShowStatus(driver_->StatusTick());
    ShowChart();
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
  lbClients->setText(QString::fromStdString(status.Figures));
  if (!memoChanged) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(status.MemoLines.size()));
  for (const std::string& line : status.MemoLines) lines.append(QString::fromStdString(line));
  mmInfo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TChatForm::ShowChart() {
  LW_ASSERT_MAIN_THREAD();
  if (!driver_->Running()) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - chartStart_);
  if (!chartData_.SampleDue(elapsed)) return;
  chartData_.Add(elapsed, driver_->Snapshot());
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
