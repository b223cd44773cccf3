// What the run's chart shows, with no toolkit in it, so that the window's panel and the
// console's picture draw the same figures: samples of connected clients and replies per
// second over the run, and how the latest info spread over the clients.
//
// Threads: owned by one front end and used on its main thread only.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/DriverSnapshot.h"
#include "driver/LatencyHistogram.h"

// One moment of the run.
struct TChartSample {
  double ElapsedSeconds = 0;    // since the start
  size_t Connected = 0;         // client records then
  double RepliesPerSecond = 0;  // since the sample before (or the start)
};

// How many clients had an info by a time after its first arrival.
struct TSpreadPoint {
  double AfterMs = 0;
  uint64_t Clients = 0;
};

// The cumulative delivery curve of an info's spread (each client's arrival after the first
// client's): one point per non-empty bucket, at the largest value the bucket holds (the
// exact maximum for the last one), with the clients at or below it. Empty for no arrival.
std::vector<TSpreadPoint> SpreadPoints(const TLatencyHistogram& spread);

class TRunChartData {
public:
  // Samples are at least this far apart: replies come in bursts (an info reaches every
  // client at once), and a rate over less than a second shows the bursts rather than the run.
  static constexpr std::chrono::milliseconds kFirstSpacing{1000};
  // A long run must not grow the chart without end: at this many samples each two become
  // one and the spacing doubles, so the whole run stays in view.
  static constexpr size_t kMaxSamples = 1200;

  // The figures elapsed after the start (the driver's counters are zero at the start),
  // taken when a spacing has passed since the last sample, with the rate over that time.
  // last: the run's end, always taken. True when a sample was taken.
  bool Add(std::chrono::milliseconds elapsed, const TDriverSnapshot& now, bool last = false);
  // Whether Add would take a sample at elapsed, so a caller asks the driver for its figures
  // only then.
  bool SampleDue(std::chrono::milliseconds elapsed) const {
    return elapsed - beforeAt_ >= spacing_ && (elapsed > beforeAt_ || samples_.empty());
  }
  // The latest info and its spread (fromPublish: its arrivals timed from its publish rather
  // than from its first arrival), replacing the one before.
  void SetLatestInfo(const std::string& id, const TLatencyHistogram& spread, bool fromPublish = false);

  const std::vector<TChartSample>& Samples() const { return samples_; }
  const std::string& LatestInfoId() const { return latestInfoId_; }
  const std::vector<TSpreadPoint>& Spread() const { return spread_; }
  bool SpreadFromPublish() const { return spreadFromPublish_; }

private:
  std::vector<TChartSample> samples_;
  TDriverSnapshot before_;  // the counters at the last sample kept (its infos left out)
  std::chrono::milliseconds beforeAt_{0};
  std::chrono::milliseconds spacing_ = kFirstSpacing;
  std::string latestInfoId_;
  std::vector<TSpreadPoint> spread_;
  bool spreadFromPublish_ = false;
};
