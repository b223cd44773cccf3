// The load's shape without sockets: the stages' target at each moment, and which connects
// the pacer lets go at which tick of a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "driver/LoadShape.h"
#include "driver/RatePacer.h"

namespace {

TEST(LoadShape, StageTargetIsLinearFromZeroAndHoldsTheLastTarget) {
  // Up to 1000 over 30 s, hold for 2 min, a jump to 300, down to 0 over 30 s.
  const std::vector<TLoadStage> stages = {{30000, 1000}, {120000, 1000}, {0, 300}, {30000, 0}};
  struct Case {
    uint64_t ms;
    int64_t target;
  };
  const Case cases[] = {
      {0, 0},          {1, 0},           {30, 1},          {15000, 500},  {29999, 999},
      {30000, 1000},   {100000, 1000},   {149999, 1000},
      {150000, 300},   // the zero-length stage is a jump
      {165000, 150},   {179999, 1},      // falling, rounded toward where the stage began
      {180000, 0},     {10000000, 0},    // over: the last target holds
  };
  for (const Case& c : cases) EXPECT_EQ(StageTarget(stages, c.ms), c.target) << c.ms << " ms";
  EXPECT_EQ(StagesLength(stages), 180000u);
  EXPECT_EQ(StagesPeak(stages), 1000);
  EXPECT_EQ(StageTarget({}, 5000), 0);
  // A first stage of length 0 starts the run at its target.
  EXPECT_EQ(StageTarget({{0, 50}, {1000, 150}}, 0), 50);
  EXPECT_EQ(StageTarget({{0, 50}, {1000, 150}}, 500), 100);
}

// The connects let go at each of the given ticks, wanting `wanted` each time.
std::vector<int64_t> Taken(double rate, const std::vector<uint32_t>& ticks, int64_t wanted = 1000) {
  TRatePacer pacer(rate);
  pacer.Restart(ticks.front());
  std::vector<int64_t> taken;
  for (const uint32_t t : ticks) taken.push_back(pacer.Take(t, wanted));
  return taken;
}

TEST(LoadShape, PacerLetsConnectsGoEvenlyAtTheRate) {
  struct Case {
    const char* what;
    double rate;
    std::vector<uint32_t> ticks;
    int64_t wanted;
    std::vector<int64_t> taken;
  };
  const Case cases[] = {
      {"100/s on 20 ms ticks: one at once, then two a tick", 100, {0, 20, 40, 60, 80, 100}, 1000, {1, 2, 2, 2, 2, 2}},
      {"10/s on 20 ms ticks: one every fifth tick", 10, {0, 20, 40, 60, 80, 100, 120, 200}, 1000, {1, 0, 0, 0, 0, 1, 0, 1}},
      {"2.5/s keeps the fraction", 2.5, {0, 400, 800, 1200, 1600}, 1000, {1, 1, 1, 1, 1}},
      {"a late tick catches up within the burst", 100, {0, 60}, 1000, {1, 6}},
      {"a long pause is not paid back beyond 100 ms", 100, {0, 5000, 5020}, 1000, {1, 10, 2}},
      {"no more than wanted; the rest stays for later", 100, {0, 20, 40}, 1, {1, 1, 1}},
      {"nothing wanted, nothing taken", 100, {0, 20}, 0, {0, 0}},
      {"no rate: all at once", 0, {0, 20}, 1000, {1000, 1000}},
      {"the tick wraps after 49 days", 100, {0xFFFFFFF0u, 0x00000004u}, 1000, {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Taken(c.rate, c.ticks, c.wanted), c.taken) << c.what;
}

TEST(LoadShape, PacerHoldsTheRateOverALongRun) {
  // 1000 connects asked at 200/s on 20 ms ticks take 5 s, give or take one tick.
  TRatePacer pacer(200);
  pacer.Restart(0);
  int64_t left = 1000;
  uint32_t t = 0;
  for (; left > 0; t += 20) left -= pacer.Take(t, left);
  EXPECT_GE(t, 4980u);
  EXPECT_LE(t, 5020u);
}

}  // namespace
