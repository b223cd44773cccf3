// Publishing and canceling on the clock, publishing at once, and the IDs infos go by.
#include <gtest/gtest.h>

#include "sim/InfoSchedule.h"

namespace {

std::string ScheduleStamp() { return "12.12.2026 09:05:07"; }
constexpr int64_t kScheduleEpochMs = 1797176401123;  // the wall clock the schedule is handed

// Interval 2 s from start 100: the first info is due at 102, so nothing comes at 101.9.
TEST(InfoSchedule, PublishesEveryIntervalFromTheStartAndCatchesUpWhenLate) {
  InfoSchedule schedule(2.0, 0, 100.0);
  EXPECT_TRUE(schedule.Advance(101.9, ScheduleStamp, kScheduleEpochMs).Empty());
  auto step = schedule.Advance(102.0, ScheduleStamp, kScheduleEpochMs);
  ASSERT_EQ(step.published, std::vector<uint64_t>{1});
  EXPECT_DOUBLE_EQ(schedule.Find(1)->publishedAt, 102.0);
  EXPECT_EQ(schedule.Find(1)->idText, "1");
  EXPECT_EQ(schedule.Find(1)->nowText, "12.12.2026 09:05:07");
  EXPECT_EQ(schedule.Find(1)->publishedEpochMs, kScheduleEpochMs);
  // A tick 5 s late publishes both infos that came due, each at its due time.
  step = schedule.Advance(107.0, ScheduleStamp, kScheduleEpochMs);
  EXPECT_EQ(step.published, (std::vector<uint64_t>{2, 3}));
  // 106 is info 3's due time, not the tick's 107.
  EXPECT_DOUBLE_EQ(schedule.Find(3)->publishedAt, 106.0);
  EXPECT_EQ(schedule.LastId(), 3u);
}

TEST(InfoSchedule, CancelsEachInfoItsTimeAfterPublishing) {
  // Interval 1 s, cancel 2.5 s after publishing: info n is canceled at n + 2.5.
  InfoSchedule schedule(1.0, 2.5, 0.0);
  schedule.Advance(2.0, ScheduleStamp, kScheduleEpochMs);  // infos 1 (at 1) and 2 (at 2)
  auto step = schedule.Advance(3.4, ScheduleStamp, kScheduleEpochMs);
  EXPECT_TRUE(step.canceled.empty());
  EXPECT_EQ(step.published, std::vector<uint64_t>{3});
  step = schedule.Advance(3.5, ScheduleStamp, kScheduleEpochMs);
  EXPECT_EQ(step.canceled, std::vector<uint64_t>{1});
  EXPECT_TRUE(step.published.empty());
  EXPECT_TRUE(schedule.Find(1)->canceled);
  EXPECT_FALSE(schedule.Find(2)->canceled);
  step = schedule.Advance(10.0, ScheduleStamp, kScheduleEpochMs);
  // By 10 infos 4 to 10 are out as well; those with n + 2.5 at or before 10, that is 2 to 7, are
  // canceled in this step.
  EXPECT_EQ(step.canceled, (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
}

TEST(InfoSchedule, ZeroMeansNever) {
  // Interval 0 never publishes, even after 1e6 s; cancel-after 0 keeps all 1000 infos of keep
  // uncanceled.
  InfoSchedule quiet(0, 0, 0);
  EXPECT_TRUE(quiet.Advance(1e6, ScheduleStamp, kScheduleEpochMs).Empty());
  InfoSchedule keep(1.0, 0, 0);
  keep.Advance(1000.0, ScheduleStamp, kScheduleEpochMs);
  EXPECT_EQ(keep.LastId(), 1000u);
  for (const auto& info : keep.Infos()) EXPECT_FALSE(info.canceled);
}

TEST(InfoSchedule, FindTakesOnlyThePlainDecimalIdText) {
  InfoSchedule schedule(1.0, 0, 0);
  schedule.Advance(12.0, ScheduleStamp, kScheduleEpochMs);
  EXPECT_EQ(schedule.Find(std::string("12"))->id, 12u);
  // Only the exact decimal text of an existing id matches: empty, zero, past the last id, a
  // leading zero, trailing letters, a sign, a leading blank or a number too large are all refused.
  for (const char* text : {"", "0", "13", "012", "1x", "-1", " 1", "99999999999999999999999"})
    EXPECT_EQ(schedule.Find(std::string(text)), nullptr) << text;
}

TEST(InfoSchedule, PublishedInfosKeepTheirIdsAndScheduledOnesStepOverTakenNumbers) {
  InfoSchedule schedule(1.0, 0, 0);
  schedule.Advance(1.0, ScheduleStamp, kScheduleEpochMs);  // "1"
  const PublishMoment moment{1.5, "12.12.2026 09:05:08", 42};
  // Publish with an empty id takes the next free number; the numeric id is a key every info gets
  // in turn, separate from its idText.
  const PublishedInfo* picked = schedule.Publish(moment, "Server down", "");
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(picked->idText, "2") << "no ID asked for: the next number";
  EXPECT_EQ(picked->id, 2u);
  EXPECT_EQ(picked->publishedEpochMs, 42);
  EXPECT_EQ(picked->nowText, "12.12.2026 09:05:08");
  ASSERT_NE(schedule.Publish(moment, "Gate closed", "4"), nullptr);
  ASSERT_NE(schedule.Publish(moment, "Disk full", "disk-7"), nullptr);
  EXPECT_EQ(schedule.Publish(moment, "Again", "4"), nullptr) << "an ID is one info's";
  EXPECT_EQ(schedule.Publish(moment, "Again", "1"), nullptr) << "scheduled IDs are taken too";
  // The keys so far are 1, 2, 3 (idText "4") and 4 ("disk-7"); the two refused infos took none.
  EXPECT_EQ(schedule.LastId(), 4u) << "a refused info takes no key";

  // Infos due at 2, 3 and 4: "3", then "5" past the publisher's "4", then "6".
  const auto step = schedule.Advance(4.0, ScheduleStamp, kScheduleEpochMs);
  // Keys 5, 6 and 7 go to the scheduled infos whose idText is "3", "5" and "6".
  ASSERT_EQ(step.published, (std::vector<uint64_t>{5, 6, 7}));
  std::vector<std::string> ids;
  for (const PublishedInfo& info : schedule.Infos()) ids.push_back(info.idText);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "4", "disk-7", "3", "5", "6"}));
  // Find by number looks up the key, Find by text looks up the idText.
  EXPECT_EQ(schedule.Find(5)->text, "Simulated info 3") << "a scheduled info's text names its ID";
  EXPECT_EQ(schedule.Find(std::string("disk-7"))->text, "Disk full");
  EXPECT_EQ(schedule.Find(std::string("4"))->text, "Gate closed");
}

TEST(InfoSchedule, LocalTimeTextHasTheNowShape) {
  // Read from the real clock, so only the length and the separators' positions are checked, not
  // the digits.
  const std::string text = LocalTimeText();
  ASSERT_EQ(text.size(), 19u) << text;
  EXPECT_EQ(text[2], '.');
  EXPECT_EQ(text[5], '.');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[16], ':');
}

}  // namespace
