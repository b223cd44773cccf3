#include "driver/LoadShape.h"

#include <algorithm>

int64_t StageTarget(const std::vector<TLoadStage>& stages, uint64_t ms) {
  int64_t from = 0;
  uint64_t stageStart = 0;
  for (const TLoadStage& stage : stages) {
    const uint64_t stageEnd = stageStart + stage.DurationMs;
    if (ms < stageEnd) {
      // Integer arithmetic, truncated toward zero: the target never overshoots the line in
      // either direction, so a falling target closes no client early.
      const int64_t into = static_cast<int64_t>(ms - stageStart);
      return from + (stage.Target - from) * into / static_cast<int64_t>(stage.DurationMs);
    }
    from = stage.Target;
    stageStart = stageEnd;
  }
  return from;
}

uint64_t StagesLength(const std::vector<TLoadStage>& stages) {
  uint64_t total = 0;
  for (const TLoadStage& stage : stages) total += stage.DurationMs;
  return total;
}

int64_t StagesPeak(const std::vector<TLoadStage>& stages) {
  int64_t peak = 0;
  for (const TLoadStage& stage : stages) peak = std::max(peak, stage.Target);
  return peak;
}
