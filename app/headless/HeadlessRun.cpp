#include "app/headless/HeadlessRun.h"

#include <csignal>
#include <unistd.h>

#include <iostream>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/headless/DriverMetrics.h"
#include "app/headless/ExitCodes.h"
#include "app/headless/FinalSummary.h"
#include "app/headless/InterruptRoute.h"
#include "app/headless/LatencyReport.h"
#include "app/headless/ProgressLine.h"
#include "app/headless/SeriesLine.h"
#include "app/headless/StatusReport.h"
#include "app/headless/ThresholdCheck.h"
#include "driver/DriverErrors.h"
#include "driver/ErrorWords.h"
#include "engine/DnRtl.h"
#include "driver/IntegerText.h"
#include "driver/LoadDriver.h"
#include "driver/OpenFileLimit.h"
#include "driver/SnapshotRates.h"
#include "metrics/MetricsEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConTimerInterval = std::chrono::milliseconds(500);
constexpr auto kPaceInterval = std::chrono::milliseconds(TLoadDriver::kPaceIntervalMs);
// How long the loop sleeps between looks at its timers and at Ctrl-C.
constexpr auto kLoopStep = std::chrono::milliseconds(10);

std::atomic<int> gInterrupts{0};
std::atomic<int> gInterruptSignal{0};  // the first signal that ended the run

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  gInterruptSignal.compare_exchange_strong(none, signal);
  gInterrupts.fetch_add(1);
}

class THeadlessRun {
public:
  THeadlessRun(const TProgramOptions& options, std::ostream& out, std::ostream& err, const TChartWriter& chart)
      // With the report on standard output, the people's part goes to the error stream, so
      // the output is one JSON document for the next program in the pipe.
      : options_(options),
        chartWriter_(chart),
        out_(options.JsonPath == "-" || options.SeriesPath == "-" ? err : out),
        err_(err),
        jsonOut_(out),
        // On a terminal the line is rewritten in place, and the status blocks would break it:
        // then they are left to the final summary.
        progress_(err, &err == &std::cerr && ::isatty(STDERR_FILENO) == 1),
        statusEachInterval_(!options.Quiet && !(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1 &&
                                                 &out == &std::cout && ::isatty(STDOUT_FILENO) == 1)),
        source_(options.Settings) {}

  int Run() {
    gInterrupts.store(0);
    gInterruptSignal.store(0);
    TInterruptRoute interrupts(OnInterrupt);
    TDriverHooks hooks;
    hooks.ProcessMessages = [this] { Service(false); };
    hooks.SetMakeTimerEnabled = [this](bool on) {
      makeDue_ = on ? std::optional<Clock::time_point>(Clock::now() + std::chrono::milliseconds(driver_->TopUpIntervalMs()))
                    : std::nullopt;
    };
    hooks.SetPaceTimerEnabled = [this](bool on) {
      paceDue_ = on ? std::optional<Clock::time_point>(Clock::now() + kPaceInterval) : std::nullopt;
    };
    hooks.Notice = [this](const std::string& line) {
      err_ << "loadwright: " << line << "\n";
      err_.flush();
    };
    driver_ = std::make_unique<TLoadDriver>(source_, hooks);

    start_ = Clock::now();
    if (options_.Metrics && !StartMetrics()) return kExitUsage;
    WarnAboutDescriptors();
    progressAt_ = start_;
    facts_.StartedAt = std::chrono::system_clock::now();
    conDue_ = start_ + kConTimerInterval;
    printDue_ = start_ + options_.Interval;
    if (options_.Duration.count() > 0) end_ = start_ + options_.Duration;
    out_ << "Load test of " << options_.Settings.ConnectionCount << " clients against "
         << (options_.Settings.ServerAddresses.empty() ? "(no address)" : options_.Settings.ServerAddresses) << " port "
         << options_.Settings.ServerPort << (end_ ? "" : " until Ctrl-C") << "\n";
    out_.flush();

    if (!options_.SeriesPath.empty() && options_.SeriesPath != "-")
      seriesFile_.open(options_.SeriesPath, std::ios::binary | std::ios::trunc);
    try {
      Guarded([this] { driver_->Start(); });
    } catch (const TStartRefused& e) {
      // Nothing was started or connected: like a bad command line, no report to write.
      err_ << "loadwright: " << e.what() << "\n";
      err_.flush();
      driver_.reset();
      return kExitUsage;
    }
    while (!finished_) {
      Service(true);
      if (!finished_) std::this_thread::sleep_for(kLoopStep);
    }
    driver_.reset();
    return Report();
  }

private:
  // The timers and the stop conditions; the ramp-up timer only from the main loop, because
  // the driver disarms it while it tops up.
  void Service(bool mainLoop) {
    if (finishing_) return;
    const Clock::time_point now = Clock::now();
    if (gInterrupts.load() > 0 || (end_ && now >= *end_)) {
      Finish();
      return;
    }
    if (now >= conDue_) {
      conDue_ = now + kConTimerInterval;
      Guarded([this] { driver_->StatusTick(); });
      if (!options_.ChartPath.empty() && chart_.SampleDue(SinceStart(now)))
        chart_.Add(SinceStart(now), driver_->Snapshot());
      if (metrics_) metricsPage_.Set(DriverMetricsText(driver_->Snapshot(), TargetClients(), SinceStart(now), true));
    }
    if (now >= printDue_) {
      printDue_ += options_.Interval;
      if (printDue_ <= now) printDue_ = now + options_.Interval;
      if (statusEachInterval_)
        PrintIntervalStatus(out_, "--- " + Seconds(now - start_) + " s", driver_->Status(), changedInfos_);
      if (!options_.SeriesPath.empty() || !options_.Quiet) {
        const TDriverSnapshot snapshot = driver_->Snapshot();
        if (!options_.SeriesPath.empty()) WriteSeries(now, snapshot);
        if (!options_.Quiet) ShowProgress(now, snapshot);
      }
    }
    if (mainLoop && makeDue_ && now >= *makeDue_) {
      makeDue_.reset();
      Guarded([this] { driver_->TopUp(); });
    }
    // Like the ramp-up timer, only from the main loop: a pacing tick pumps while it opens.
    if (mainLoop && paceDue_ && now >= *paceDue_) {
      // Counted from the tick's planned time, so a late tick does not slow the pace.
      *paceDue_ += kPaceInterval;
      if (*paceDue_ <= now) *paceDue_ = now + kPaceInterval;
      Guarded([this] { driver_->Pace(); });
    }
  }

  // Takes the figures before the Stop zeroes them, then stops the test.
  void Finish() {
    finishing_ = true;
    const Clock::time_point now = Clock::now();
    elapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    // A run that ends with its stages ends at their last target: the stages' clock starts
    // with the driver, a little after this one, so their last tick may fall after the end.
    if (gInterrupts.load() == 0 && !options_.Settings.Shape.Stages.empty() &&
        options_.Duration.count() >= static_cast<int64_t>(StagesLength(options_.Settings.Shape.Stages)))
      Guarded([this] { driver_->Pace(true); });
    // The labels, info lines and totals of one moment: replies go on arriving until the Stop
    // below. When the tick raises, the texts are the last good tick's.
    bool taken = false;
    Guarded([this, &taken] {
      snapshot_ = driver_->StatusTickAndSnapshot();
      taken = true;
    });
    if (!taken) snapshot_ = driver_->Snapshot();
    status_ = driver_->Status();
    // A scrape from here on reads the final figures, the ones the report gives.
    if (metrics_) metricsPage_.Set(DriverMetricsText(snapshot_, TargetClients(), elapsed_, false));
    if (!options_.ChartPath.empty()) {
      chart_.Add(elapsed_, snapshot_, true);
      std::string id;
      TLatencyHistogram spread;
      bool fromPublish = false;
      if (driver_->LatestInfoSpread(id, spread, &fromPublish)) chart_.SetLatestInfo(id, spread, fromPublish);
    }
    // The last, shorter interval too, so the series adds up to the whole run.
    if (!options_.SeriesPath.empty()) WriteSeries(now, snapshot_);
    // The last progress line is the final figures', so it says what the summary says.
    if (!options_.Quiet) ShowProgress(now, snapshot_);
    progress_.End();
    interruptSignal_ = gInterruptSignal.load();
    facts_.StopReason = gInterrupts.load() > 0 ? "interrupt" : "duration";
    out_ << (gInterrupts.load() > 0 ? "Interrupted; stopping.\n" : "Run time is up; stopping.\n");
    facts_.Thresholds = CheckThresholds(options_.Thresholds, MeasuresOf(snapshot_, static_cast<double>(elapsed_.count())),
                                        TargetClients());
    PrintFinalSummary(out_, "=== final (" + Seconds(now - start_) + " s)",
                      TFinalFigures{status_, snapshot_, TargetClients(), facts_.Thresholds});
    if (driver_->Running()) Guarded([this] { driver_->Stop(); });
    out_ << "Stopped: " << driver_->ClientCount() << " clients left, engine "
         << (driver_->AllComponentsInactive() ? "stopped" : "still active") << ".\n";
    out_.flush();
    finished_ = true;
  }

  // Writes the report and picks the exit code; when several apply, the first of: results
  // not written, no client connected, a threshold crossed, interrupted.
  void WriteSeries(Clock::time_point now, const TDriverSnapshot& snapshot) {
    // Whole milliseconds since the start, so the intervals add up to the elapsed time exactly.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    if (elapsed <= seriesAt_) return;  // nothing since the last line
    std::ostream& series = options_.SeriesPath == "-" ? jsonOut_ : seriesFile_;
    series << SeriesLine(seriesBefore_, snapshot, elapsed, elapsed - seriesAt_) << "\n";
    series.flush();  // a reader may follow the file while the run goes on
    seriesBefore_ = snapshot;
    seriesAt_ = elapsed;
  }

  void ShowProgress(Clock::time_point now, const TDriverSnapshot& snapshot) {
    const double seconds = std::chrono::duration<double>(now - progressAt_).count();
    const uint64_t replies = RepliesBetween(progressBefore_, snapshot);
    TProgressFigures f;
    f.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    f.Total = options_.Duration;
    f.Connected = snapshot.Clients;
    f.Connecting = snapshot.Connecting;
    f.Target = snapshot.Target;
    f.RepliesPerSecond = seconds > 0 ? replies / seconds : 0;
    f.Infos = snapshot.InfoCount;
    f.Lost = snapshot.Lost.Total();
    const TLatencyHistogram timed = IntervalHistogram(progressBefore_.Latency.Reply, snapshot.Latency.Reply);
    if (timed.Count() > 0) f.P99ReplyMs = static_cast<double>(timed.Quantile(0.99)) / 1000.0;
    if (!options_.Settings.StampItem.empty() || options_.Settings.Publish.On) {
      const TLatencyHistogram delivered =
          IntervalHistogram(progressBefore_.Latency.PublishToArrival, snapshot.Latency.PublishToArrival);
      f.ShowDelivery = true;
      if (delivered.Count() > 0) f.P99DeliveryMs = static_cast<double>(delivered.Quantile(0.99)) / 1000.0;
    }
    progress_.Show(ProgressText(f));
    progressBefore_ = snapshot;
    progressAt_ = now;
  }

  int Report() {
    const bool noClient = snapshot_.ConnectsMade == 0;
    // What stopped it mattered less than that nothing ever connected.
    if (noClient) facts_.StopReason = "no client";
    bool written = true;
    if (options_.JsonPath == "-") {
      jsonOut_ << JsonReport(options_, snapshot_, status_, elapsed_, facts_);
      jsonOut_.flush();
    } else if (!options_.JsonPath.empty()) {
      const std::string report = JsonReport(options_, snapshot_, status_, elapsed_, facts_);
      std::ofstream file(options_.JsonPath, std::ios::binary | std::ios::trunc);
      file << report;
      file.close();
      if (!file) {
        // The run cannot be repeated: its results go where they still can.
        const int cause = errno;
        written = false;
        err_ << "loadwright: cannot write the report to '" << options_.JsonPath << "'"
             << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << "; it follows here\n"
             << report;
        err_.flush();
      }
    }
    if (noClient)
      err_ << "loadwright: no client ever connected to " << options_.Settings.ServerAddresses << " port "
           << options_.Settings.ServerPort << "\n";
    if (seriesFile_.is_open()) seriesFile_.close();
    if (!options_.SeriesPath.empty() && options_.SeriesPath != "-" && !seriesFile_) {
      err_ << "loadwright: cannot write the series to '" << options_.SeriesPath << "'\n";
      written = false;
    }
    if (!options_.ChartPath.empty() && !WriteChart()) written = false;
    if (!written) return kExitNotWritten;
    // Nothing to time arrivals from: the run asked for publishes and none got through.
    if (snapshot_.Publishes.On && snapshot_.Publishes.Succeeded == 0) {
      err_ << "loadwright: no publish succeeded\n";
      return kExitNotWritten;
    }
    if (noClient) return kExitNoClient;
    if (AnyCrossed(facts_.Thresholds)) return kExitThreshold;
    if (interruptSignal_ != 0) return 128 + interruptSignal_;
    return kExitPassed;
  }

  bool WriteChart() {
    const std::string why =
        chartWriter_ ? chartWriter_(chart_, options_.ChartPath) : std::string("this program draws no charts");
    if (why.empty()) return true;
    err_ << "loadwright: cannot write the chart to '" << options_.ChartPath << "': " << why << "\n";
    err_.flush();
    return false;
  }

  std::chrono::milliseconds SinceStart(Clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
  }

  // The number of clients asked for; 0 when the text is no number (the driver reports that).
  int64_t TargetClients() const {
    try {
      return IntegerValue(options_.Settings.ConnectionCount);
    } catch (const std::exception&) {
      return 0;
    }
  }

  // Listens for scrapes before anything is started: a port that cannot be had ends the
  // program as a bad value would. The page is filled at every status tick.
  bool StartMetrics() {
    metricsPage_.Set(DriverMetricsText(TDriverSnapshot(), TargetClients(), std::chrono::milliseconds(0), true));
    metrics_ = std::make_unique<TMetricsEndpoint>([this] { return metricsPage_.Get(); },
                                                  [this](const std::string& line) {
                                                    std::lock_guard<std::mutex> hold(metricsLogLock_);
                                                    std::cerr << "loadwright: metrics: " << line << "\n";
                                                  });
    try {
      metrics_->Start(options_.Metrics->Address, options_.Metrics->Port);
    } catch (const EDnException& e) {
      metrics_.reset();
      err_ << "loadwright: cannot serve the metrics on " << options_.Metrics->Text() << ": "
           << (e.ErrorSubCode != 0 ? ErrorWithNumber(static_cast<uint32_t>(e.ErrorSubCode)) : std::string(e.what()))
           << "\n";
      err_.flush();
      return false;
    }
    err_ << "loadwright: metrics at http://" << options_.Metrics->Text() << "/metrics\n";
    err_.flush();
    return true;
  }

  void WarnAboutDescriptors() {
    const int64_t target = TargetClients();
    if (target == 0) return;
    const std::string shortfall = DescriptorShortfall(target, CurrentOpenFileLimit());
    if (!shortfall.empty()) err_ << "loadwright: warning: " << shortfall << "\n";
  }

  // What the window would put in its caption goes to the error stream.
  template <class F>
  void Guarded(F f) {
    try {
      f();
    } catch (const TStartRefused&) {
      throw;  // ends the run, not only this step
    } catch (const EDnException& e) {
      err_ << "loadwright: " << EngineFailureInWords(e) << "\n";
      err_.flush();
    } catch (const std::exception& e) {
      err_ << "loadwright: " << e.what() << "\n";
      err_.flush();
    }
  }

  static std::string Seconds(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    std::ostringstream s;
    s << ms / 1000 << "." << (ms % 1000) / 100;
    return s.str();
  }

  const TProgramOptions& options_;
  const TChartWriter& chartWriter_;
  TRunChartData chart_;  // sampled at the status ticks when --chart asks for a picture
  std::ostream& out_;
  std::ostream& err_;
  std::ostream& jsonOut_;
  int interruptSignal_ = 0;
  TRunFacts facts_;
  TProgressLine progress_;
  bool statusEachInterval_;
  TChangedLines changedInfos_;  // the info lines the last interval printed
  Clock::time_point progressAt_;
  TDriverSnapshot progressBefore_;
  std::ofstream seriesFile_;
  std::chrono::milliseconds seriesAt_{0};  // end of the last series interval, since the start
  TDriverSnapshot seriesBefore_;  // the figures then
  TFixedSettingsSource source_;
  std::unique_ptr<TLoadDriver> driver_;
  Clock::time_point start_, conDue_, printDue_;
  std::optional<Clock::time_point> end_, makeDue_, paceDue_;
  bool finishing_ = false, finished_ = false;
  std::chrono::milliseconds elapsed_{0};
  TDriverSnapshot snapshot_;
  TStatusTexts status_;
  TMetricsPage metricsPage_;
  std::mutex metricsLogLock_;
  // Declared last: stopped first, before the page it reads.
  std::unique_ptr<TMetricsEndpoint> metrics_;
};

}  // namespace

int RunHeadless(const TProgramOptions& options, std::ostream& out, std::ostream& err, const TChartWriter& chart) {
  return THeadlessRun(options, out, err, chart).Run();
}
