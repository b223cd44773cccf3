// The platform's basics: event and semaphore waits, the monotonic tick count, date-time
// formatting with fixed locale formats, and upper-casing in the clients' code page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/CaseFold.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"
#include "platform/Sync.h"

namespace {

using namespace platform;

TEST(PlatformEventTest, AutoResetEventReleasesOneWaitPerSet) {
  Event e;
  EXPECT_EQ(e.Wait(0), kWaitTimeout);
  EXPECT_EQ(e.Wait(10), kWaitTimeout);
  e.Set();
  e.Set();  // not counted: one wait gets through
  EXPECT_EQ(e.Wait(0), kWaitObject0);
  EXPECT_EQ(e.Wait(0), kWaitTimeout);
  e.Set();
  e.Reset();
  EXPECT_EQ(e.Wait(0), kWaitTimeout);

  std::atomic<uint32_t> result{0xDEAD};
  std::thread waiter([&] { result = e.Wait(kInfinite); });
  e.Set();  // before or after the waiter started: it gets through either way
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0);
}

TEST(PlatformSemaphoreTest, CountsUpToItsMaximum) {
  Semaphore s(2, 3);
  EXPECT_EQ(s.Wait(0), kWaitObject0);
  EXPECT_EQ(s.Wait(0), kWaitObject0);
  EXPECT_EQ(s.Wait(10), kWaitTimeout);
  EXPECT_TRUE(s.Release(2));
  EXPECT_TRUE(s.Release(1));
  EXPECT_FALSE(s.Release(1));  // beyond the maximum: refused, count unchanged
  EXPECT_FALSE(s.Release(0));
  EXPECT_FALSE(s.Release(-1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Wait(0), kWaitObject0) << i;
  EXPECT_EQ(s.Wait(0), kWaitTimeout);

  Semaphore big(0, 0x7FFFFFFF);
  EXPECT_TRUE(big.Release(0x7FFFFFFF));
  EXPECT_FALSE(big.Release(1));

  std::atomic<uint32_t> result{0xDEAD};
  std::thread waiter([&] { result = s.Wait(kInfinite); });
  EXPECT_TRUE(s.Release(1));
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0);
}

TEST(PlatformClockTest, TickCountAndMonotonicSecondsNeverGoBackAndDoAdvance) {
  const uint32_t firstTick = TickCount();
  const double firstSeconds = MonotonicSeconds();
  uint32_t lastTick = firstTick;
  double lastSeconds = firstSeconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((lastTick == firstTick || lastSeconds == firstSeconds) && std::chrono::steady_clock::now() < deadline) {
    const uint32_t tick = TickCount();
    const double seconds = MonotonicSeconds();
    ASSERT_GE(tick, lastTick);  // (a wrap after 49.7 days of uptime is not expected here)
    ASSERT_GE(seconds, lastSeconds);
    lastTick = tick;
    lastSeconds = seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(lastTick, firstTick);
  EXPECT_GT(lastSeconds, firstSeconds);
}

LocalDateTime At(int hour, int minute, int second, int ms) {
  LocalDateTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = ms;
  t.dayOfWeek = 4;
  return t;
}

TEST(PlatformLocaleTest, MakeLocaleFormatsTranslatesAndFindsSeparators) {
  const LocaleFormats f = MakeLocaleFormats("%d.%m.%Y", "%H:%M:%S", ',', '.');
  EXPECT_EQ(f.shortDateFormat, "dd/mm/yyyy");  // separators written through "/" and ":"
  EXPECT_EQ(f.longTimeFormat, "hh:nn:ss");
  EXPECT_EQ(f.dateSeparator, '.');
  EXPECT_EQ(f.timeSeparator, ':');
  EXPECT_EQ(f.decimalSeparator, ',');
  EXPECT_EQ(f.thousandSeparator, '.');

  const LocaleFormats us = MakeLocaleFormats("%m/%d/%y", "%I:%M:%S %p", 0, ',');
  EXPECT_EQ(us.shortDateFormat, "mm/dd/yy");
  EXPECT_EQ(us.longTimeFormat, "hh:nn:ss AMPM");
  EXPECT_EQ(us.decimalSeparator, '.');  // none given: the default
}

TEST(PlatformLocaleTest, FormatDateTimeTable) {
  const LocaleFormats de = MakeLocaleFormats("%d.%m.%Y", "%H:%M:%S", ',', '.');
  const LocaleFormats us = MakeLocaleFormats("%m/%d/%y", "%I:%M:%S %p", '.', ',');
  const LocalDateTime morning = At(9, 5, 2, 45);
  const LocalDateTime afternoon = At(15, 4, 59, 999);
  const LocalDateTime midnight = At(0, 0, 0, 0);
  const LocalDateTime justAfterMidnight = At(0, 0, 0, 1);
  const LocalDateTime noon = At(12, 0, 0, 0);
  const struct {
    const char* pattern;
    const LocalDateTime& t;
    const LocaleFormats& f;
    const char* expected;
  } cases[] = {
      // the empty pattern: short date, a blank, long time; no time at exactly midnight
      {"", morning, de, "07.03.2024 09:05:02"},
      {"", midnight, de, "07.03.2024"},
      {"", justAfterMidnight, de, "07.03.2024 00:00:00"},
      {"", afternoon, us, "03/07/24 03:04:59 PM"},
      {"c", morning, de, "07.03.2024 09:05:02"},
      // the letters, one and two wide
      {"yyyy-mm-dd", morning, de, "2024-03-07"},
      {"d/m/yy", morning, de, "7.3.24"},
      {"hh:nn:ss.zzz", morning, de, "09:05:02.045"},
      {"h:n:s z", morning, de, "9:5:2 45"},
      {"HH:NN", afternoon, de, "15:04"},
      // twelve-hour forms
      {"hh:nn ampm", afternoon, de, "03:04 PM"},
      {"h am/pm", morning, de, "9 am"},
      {"h a/p", noon, de, "12 p"},
      {"h ampm", midnight, de, "12 AM"},
      // quoted text is copied; other characters stand for themselves
      {"'at' hh\"h\"", morning, de, "at 09h"},
      {"[dd]", morning, de, "[07]"},
      // the logger's stored default
      {"ss.nn.hh mm.dd.yyyy", morning, de, "02.05.09 03.07.2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, c.t, c.f), c.expected) << '"' << c.pattern << '"';
}

TEST(PlatformCaseFoldTest, UpperCaseTable) {
  const struct {
    uint8_t in, out;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'`', '`'}, {'{', '{'}, {'@', '@'}, {0, 0},
      {0xE0, 0xC0},  // a grave
      {0xFE, 0xDE},  // thorn
      {0xF7, 0xF7},  // division sign stays
      {0xDF, 0xDF},  // sharp s has no single upper-case byte
      {0xB5, 0xB5},  // micro sign stays
      {0xFF, 0x9F},  // y diaeresis
      {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E},
      {0xC0, 0xC0}, {0x8A, 0x8A}, {0x80, 0x80},
  };
  for (const auto& c : cases) {
    uint8_t b = c.in;
    CharUpperBuff(&b, 1);
    EXPECT_EQ(b, c.out) << std::hex << int(c.in);
  }
  uint8_t text[] = {'m', 'I', 'x', 0xE9, '!'};
  CharUpperBuff(text, sizeof text);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), sizeof text), "MIX\xc9!");
}

}  // namespace
