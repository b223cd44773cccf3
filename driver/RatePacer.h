// A pace of events (new connects, the run's own closes): at most a given number per second,
// spread evenly over the front end's short pacing timer instead of all at once. A token
// bucket in milliseconds of the driver's clock, with no socket or thread of its own, so its
// decisions can be checked against a fake clock.
#pragma once
#include <cstdint>

class TRatePacer {
public:
  // perSecond 0: no limit.
  explicit TRatePacer(double perSecond = 0) : rate_(perSecond) {}

  // Starts a run of events at nowMs: the first one may go at once.
  void Restart(uint32_t nowMs);
  // How many events may go at nowMs, out of wanted, and takes them from the allowance.
  // Without a limit, all of them. Unused allowance is kept only up to a short burst, so an
  // idle spell (nothing to open, a slow pump) is not paid back with a flood.
  int64_t Take(uint32_t nowMs, int64_t wanted);

  bool Limited() const { return rate_ > 0; }
  double Rate() const { return rate_; }

  // The longest spell whose allowance is kept: a few pacing ticks.
  static constexpr uint32_t kBurstMs = 100;

private:
  double rate_;
  double credit_ = 0;  // events allowed and not yet taken
  uint32_t lastMs_ = 0;
  bool started_ = false;
};
