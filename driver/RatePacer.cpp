/*
 * Keeps a token bucket: Restart grants one event at once, and Take adds rate times elapsed
 * milliseconds to the credit, capped at the burst, then hands out whole events.
 */
#include "driver/RatePacer.h"

#include <algorithm>
#include <cmath>

void TRatePacer::Restart(uint32_t nowMs) {
  credit_ = 1;
  lastMs_ = nowMs;
  started_ = true;
}

int64_t TRatePacer::Take(uint32_t nowMs, int64_t wanted) {
  if (wanted <= 0) return 0;
  if (rate_ <= 0) return wanted;
  if (!started_) Restart(nowMs);
  // The tick wraps after 49 days; the difference of two ticks does not.
  const uint32_t elapsed = nowMs - lastMs_;
  lastMs_ = nowMs;
  // At 5 per second the 100 ms window gives 0.5, so the cap is raised to 1; otherwise the credit
  // could never reach a whole event.
  const double burst = std::max(1.0, rate_ * kBurstMs / 1000.0);
  credit_ = std::min(burst, credit_ + rate_ * elapsed / 1000.0);
  const int64_t taken = std::min<int64_t>(wanted, static_cast<int64_t>(std::floor(credit_)));
  credit_ -= static_cast<double>(taken);
  return taken;
}
