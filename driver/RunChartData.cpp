/*
 * Turns the driver's snapshots into chart figures: Add keeps one sample per spacing, with the
 * reply rate since the sample before, and merges pairs once the list reaches kMaxSamples.
 * SetLatestInfo replaces the delivery curve with one read from a latency histogram. The snapshot
 * and time of the last sample kept are what Add measures each new snapshot against.
 */
#include "driver/RunChartData.h"

#include <algorithm>
#include <utility>

#include "driver/SnapshotRates.h"

// Clients accumulate over the buckets in order, so each point counts every arrival up to and
// including its bucket; the value is divided by 1000 to give AfterMs.
std::vector<TSpreadPoint> SpreadPoints(const TLatencyHistogram& spread) {
  std::vector<TSpreadPoint> points;
  uint64_t clients = 0;
  for (size_t b = 0; b < TLatencyHistogram::kBuckets; ++b) {
    const uint64_t n = spread.CountIn(b);
    if (n == 0) continue;
    clients += n;
    const uint64_t largest =
        std::min(TLatencyHistogram::LowestIn(b) + TLatencyHistogram::WidthOf(b) - 1, spread.Max());
    points.push_back({static_cast<double>(largest) / 1000.0, clients});
  }
  return points;
}

bool TRunChartData::Add(std::chrono::milliseconds elapsed, const TDriverSnapshot& now, bool last) {
  // Nothing has passed since the last sample (the run's end on the tick's millisecond).
  if (elapsed <= beforeAt_ && !samples_.empty()) return false;
  if (!last && !SampleDue(elapsed)) return false;
  // beforeAt_ starts at zero, so the first sample's rate runs from the start of the run.
  const double replies = static_cast<double>(RepliesBetween(before_, now));
  samples_.push_back(
      {static_cast<double>(elapsed.count()) / 1000.0, now.Clients, PerSecond(replies, elapsed - beforeAt_)});
  before_ = now;
  before_.Infos.clear();
  beforeAt_ = elapsed;
  if (samples_.size() < kMaxSamples) return true;
  // Each pair becomes one sample at the later moment, with the replies of both over both
  // spans, so no reply drops out of the picture.
  std::vector<TChartSample> merged;
  merged.reserve(samples_.size() / 2 + 1);
  double start = 0;
  for (size_t i = 0; i + 1 < samples_.size(); i += 2) {
    const TChartSample& a = samples_[i];
    const TChartSample& b = samples_[i + 1];
    // E.g. samples at 1 s with 10/s and 2 s with 20/s merge into one at 2 s with (10·1 + 20·1) / 2
    // = 15/s; a zero span keeps the later rate.
    const double spanA = a.ElapsedSeconds - start, spanB = b.ElapsedSeconds - a.ElapsedSeconds;
    const double span = spanA + spanB;
    const double rate =
        span > 0 ? (a.RepliesPerSecond * spanA + b.RepliesPerSecond * spanB) / span : b.RepliesPerSecond;
    merged.push_back({b.ElapsedSeconds, b.Connected, rate});
    start = b.ElapsedSeconds;
  }
  // With an odd count the last sample has no partner and is kept as it is, so the newest moment
  // stays in the chart.
  if (samples_.size() % 2 != 0) merged.push_back(samples_.back());
  samples_ = std::move(merged);
  spacing_ *= 2;
  return true;
}

void TRunChartData::SetLatestInfo(const std::string& id, const TLatencyHistogram& spread, bool fromPublish) {
  latestInfoId_ = id;
  spreadFromPublish_ = fromPublish;
  spread_ = SpreadPoints(spread);
}
