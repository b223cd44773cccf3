/*
 * Reply counts and rates between snapshots; e.g. 500 replies over 2500 ms give 200 per second.
 */
#include "driver/SnapshotRates.h"

uint64_t RepliesBetween(const TDriverSnapshot& before, const TDriverSnapshot& now) {
  return CounterDelta(before.OkCount, now.OkCount) + CounterDelta(before.InfoCount, now.InfoCount);
}

double PerSecond(double count, std::chrono::milliseconds span) {
  const double seconds = span.count() > 0 ? static_cast<double>(span.count()) / 1000.0 : 1.0;
  return count / seconds;
}
