// How the run's load changes over time: how fast new clients connect, how often lost ones
// are replaced, the target number of clients over time, and a steady stream of clients the
// run closes and replaces itself. The defaults are the plain run: every client at once at
// Start, every missing one at each 5000 ms tick, a fixed target, no churn.
#pragma once
#include <cstdint>
#include <vector>

// One step of the target: over DurationMs the target moves in a straight line from where the
// step before left it (0 before the first) to Target.
struct TLoadStage {
  uint32_t DurationMs = 0;
  int64_t Target = 0;
};

struct TLoadShape {
  double RampRate = 0;               // new connects per second at most; 0: no limit
  uint32_t TickMs = 5000;            // the top-up interval: missing clients are opened again
  std::vector<TLoadStage> Stages;    // the target over time; empty: the count setting
  double ChurnRate = 0;              // established clients closed and replaced per second; 0: none

  // Anything but the plain run: the driver then runs its short pacing timer.
  bool Paced() const { return RampRate > 0 || !Stages.empty() || ChurnRate > 0; }
};

// The target ms after Start: linear within each stage, rounded toward the value the stage
// started from, and the last stage's target once the stages are over (0 without stages).
int64_t StageTarget(const std::vector<TLoadStage>& stages, uint64_t ms);

// The stages' whole length in ms.
uint64_t StagesLength(const std::vector<TLoadStage>& stages);

// The highest target any stage reaches.
int64_t StagesPeak(const std::vector<TLoadStage>& stages);
