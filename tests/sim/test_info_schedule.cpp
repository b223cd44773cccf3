// Publishing and canceling on the clock.
#include <gtest/gtest.h>

#include "sim/InfoSchedule.h"

namespace {

std::string ScheduleStamp() { return "12.12.2026 09:05:07"; }

TEST(InfoSchedule, PublishesEveryIntervalFromTheStartAndCatchesUpWhenLate) {
  InfoSchedule schedule(2.0, 0, 100.0);
  EXPECT_TRUE(schedule.Advance(101.9, ScheduleStamp).Empty());
  auto step = schedule.Advance(102.0, ScheduleStamp);
  ASSERT_EQ(step.published, std::vector<uint64_t>{1});
  EXPECT_DOUBLE_EQ(schedule.Find(1)->publishedAt, 102.0);
  EXPECT_EQ(schedule.Find(1)->idText, "1");
  EXPECT_EQ(schedule.Find(1)->nowText, "12.12.2026 09:05:07");
  // A tick 5 s late publishes both infos that came due, each at its due time.
  step = schedule.Advance(107.0, ScheduleStamp);
  EXPECT_EQ(step.published, (std::vector<uint64_t>{2, 3}));
  EXPECT_DOUBLE_EQ(schedule.Find(3)->publishedAt, 106.0);
  EXPECT_EQ(schedule.LastId(), 3u);
}

TEST(InfoSchedule, CancelsEachInfoItsTimeAfterPublishing) {
  InfoSchedule schedule(1.0, 2.5, 0.0);
  schedule.Advance(2.0, ScheduleStamp);  // infos 1 (at 1) and 2 (at 2)
  auto step = schedule.Advance(3.4, ScheduleStamp);
  EXPECT_TRUE(step.canceled.empty());
  EXPECT_EQ(step.published, std::vector<uint64_t>{3});
  step = schedule.Advance(3.5, ScheduleStamp);
  EXPECT_EQ(step.canceled, std::vector<uint64_t>{1});
  EXPECT_TRUE(step.published.empty());
  EXPECT_TRUE(schedule.Find(1)->canceled);
  EXPECT_FALSE(schedule.Find(2)->canceled);
  step = schedule.Advance(10.0, ScheduleStamp);
  EXPECT_EQ(step.canceled, (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
}

TEST(InfoSchedule, ZeroMeansNever) {
  InfoSchedule quiet(0, 0, 0);
  EXPECT_TRUE(quiet.Advance(1e6, ScheduleStamp).Empty());
  InfoSchedule keep(1.0, 0, 0);
  keep.Advance(1000.0, ScheduleStamp);
  EXPECT_EQ(keep.LastId(), 1000u);
  for (const auto& info : keep.Infos()) EXPECT_FALSE(info.canceled);
}

TEST(InfoSchedule, FindTakesOnlyThePlainDecimalIdText) {
  InfoSchedule schedule(1.0, 0, 0);
  schedule.Advance(12.0, ScheduleStamp);
  EXPECT_EQ(schedule.Find(std::string("12"))->id, 12u);
  for (const char* text : {"", "0", "13", "012", "1x", "-1", " 1", "99999999999999999999999"})
    EXPECT_EQ(schedule.Find(std::string(text)), nullptr) << text;
}

TEST(InfoSchedule, LocalTimeTextHasTheNowShape) {
  const std::string text = LocalTimeText();
  ASSERT_EQ(text.size(), 19u) << text;
  EXPECT_EQ(text[2], '.');
  EXPECT_EQ(text[5], '.');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[16], ':');
}

}  // namespace
