// The status texts: number formats, the per-info memo line, the ramp figure and the
// rendering of a whole status tick.
#include <gtest/gtest.h>

#include <mutex>

#include "FakeChannel.h"
#include "driver/ClientRecords.h"
#include "driver/DriverErrors.h"
#include "driver/LoadDriver.h"
#include "driver/StatusDisplay.h"

namespace {

// A locale whose decimal separator is ',', as the "1,23" of MegabytesText shows, built once and
// handed out by reference.
const platform::LocaleFormats& CommaDecimals() {
  static const platform::LocaleFormats formats = platform::MakeLocaleFormats("%d.%m.%Y", "%H:%M:%S", ',', '.');
  return formats;
}
// The '.'-decimal locale most cases expect; as a function-local static its address stays valid
// after return, which the fixture relies on when it stores it in Clock.Formats.
const platform::LocaleFormats& PointDecimals() {
  static const platform::LocaleFormats formats = platform::MakeLocaleFormats("%m/%d/%Y", "%H:%M:%S", '.', ',');
  return formats;
}

// Bytes are divided by 1,000,000 and rounded to two places with ties to even: 15000 is 0.015 and
// goes up to 0.02, 25000 is 0.025 and stays at 0.02, while 25001 lies just past the tie and gives
// 0.03.
TEST(StatusNumbers, MegabytesHaveTwoDecimalsRoundedHalfToEven) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "0.00"},        {1234567, "1.23"},  {5000, "0.00"},          {15000, "0.02"},
      {25000, "0.02"},    {25001, "0.03"},    {994999, "0.99"},        {995000, "1.00"},
      {1000000, "1.00"},  {4294967295u, "4294.97"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(MegabytesText(bytes, PointDecimals()), text) << bytes;
  EXPECT_EQ(MegabytesText(1234567, CommaDecimals()), "1,23");
}

TEST(StatusNumbers, CounterLabelsReadCountBytesAndMegabytes) {
  EXPECT_EQ(CounterLabel("OK", 10, 1234567, PointDecimals()), "OK: 10 - 1234567 bytes = 1.23 MB");
  EXPECT_EQ(CounterLabel("Sent", 0, 0, CommaDecimals()), "Sent: 0 - 0 bytes = 0,00 MB");
}

// Up to 15 significant digits (1/3 gives 0.333333333333333) with no trailing zeros, and an
// exponent with a capital E only below 0.00001 or from 1E15 up.
TEST(StatusNumbers, MillisecondsPerInfoUseTheShortestGeneralNotation) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {0.5, "0.5"},
      {2500, "2500"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456.75, "123456.75"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.0000015, "1.5E-6"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {-12.5, "-12.5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(GeneralFloatText(value, PointDecimals()), text) << value;
  EXPECT_EQ(GeneralFloatText(0.5, CommaDecimals()), "0,5");
}

TEST(StatusNumbers, RoundingTakesHalvesToTheEvenNeighbour) {
  const std::pair<double, int64_t> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {2.51, 3}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

// Ticks 1000 to 3500 give 2500 ms, 2 s (2.5 to even) and 0.5 ms per Info over 5000 arrivals, so
// 2000 per second; the parenthesised peak is the larger of MaxPerSecond and that rate, and
// InfoLine writes it back into info, so a peak of 0 becomes 2000.
TEST(InfoMemoLine, RateWithItsPeakAndNoBlankBeforeTheParenthesis) {
  TInfoListData info;
  info.Info = "Alarm";
  info.FirstTick = 1000;
  info.LastTick = 3500;
  info.Count = 5000;
  info.MaxPerSecond = 2400;
  EXPECT_EQ(InfoLine("4711", info, PointDecimals()),
            "4711: Alarm(0 min -> 2 s -> 2500 ms -> 0.5 ms per Info -> 2000 (2400) Infos per seconds)");
  EXPECT_EQ(info.MaxPerSecond, 2400);  // the peak only rises

  info.MaxPerSecond = 0;
  InfoLine("4711", info, PointDecimals());
  EXPECT_EQ(info.MaxPerSecond, 2000);
}

// One arrival with equal ticks spans 0 ms, so the line ends after the per-Info figure.
TEST(InfoMemoLine, SingleArrivalHasNoRatePart) {
  TInfoListData info;
  info.Info = "Once";
  info.FirstTick = info.LastTick = 77;
  info.Count = 1;
  EXPECT_EQ(InfoLine("7", info, PointDecimals()), "7: Once(0 min -> 0 s -> 0 ms -> 0 ms per Info)");
}

// The span is taken in 32-bit arithmetic: 0x00000F00 minus 0xFFFFFF00 wraps to 0x1000; with two
// arrivals that gives 2048 ms per Info and under one per second, shown as 0.
TEST(InfoMemoLine, CanceledInfoWithoutCountsAndTicksAcrossTheWrap) {
  TInfoListData info;
  info.Info = "Gone";
  info.FirstTick = 0xFFFFFF00u;  // the tick wrapped between first and last arrival
  info.LastTick = 0x00000F00u;
  info.Count = 0;
  info.Canceled = true;
  // 4096 ms, rounded to 4 s; no arrivals to divide by.
  EXPECT_EQ(InfoLine("9", info, PointDecimals()), "9: Gone(0 min -> 4 s -> 4096 ms -> 0 ms per Info) -> Canceled");
  info.Count = 2;
  info.MaxPerSecond = 0;
  EXPECT_EQ(InfoLine("9", info, PointDecimals()),
            "9: Gone(0 min -> 4 s -> 4096 ms -> 2048 ms per Info -> 0 (0) Infos per seconds) -> Canceled");
}

// A whole status tick on a driver whose engine never starts: records come from fake
// channels, the tick from a variable.
class StatusTickTest : public ::testing::Test {
protected:
  // The example environment comes first, then the clock reads the member now, so a test moves time
  // by changing now before StatusTick.
  void SetUp() override {
    UseExampleEnvironment(driver.State());
    driver.State().Clock.Tick = [this] { return now; };
    driver.State().Clock.Formats = &PointDecimals();
  }
  // TearDown runs before the members are destroyed, so each client leaves the driver state while
  // the fake channel it was added with still exists.
  void TearDown() override {
    for (auto& ch : channels) RemoveClient(driver.State(), ch.get());
  }
  void AddClients(int n) {
    for (int i = 0; i < n; ++i) {
      channels.push_back(DnMake<TFakeChannel>());
      AddClient(driver.State(), channels.back().get(), "127.0.0.1");
    }
  }
  // With now at 100000, Started(90000) makes the ramp figure read 10000 ms.
  void Started(uint32_t at) {
    std::unique_lock<TClientLock> write(driver.State().ClientLock);
    driver.Counters().StartTick = at;
  }

  uint32_t now = 100000;
  TFixedSettingsSource settings;
  // Declared after settings, because members are built in declaration order and the driver is
  // constructed from settings.
  TLoadDriver driver{settings};
  std::vector<TDnPtr<TFakeChannel>> channels;
};

// StatusTick's result tells whether the memo lines changed; with no infos there are none, so it is
// false.
TEST_F(StatusTickTest, IdleWindowShowsZeroesAndAnEmptyMemo) {
  EXPECT_EQ(driver.Status().Connected, "Connected:");  // before the first tick
  EXPECT_FALSE(driver.StatusTick());
  EXPECT_EQ(driver.Status().Connected, "Connected: 0 in 0 ms");
  EXPECT_EQ(driver.Status().Oks, "OK: 0 - 0 bytes = 0.00 MB");
  EXPECT_EQ(driver.Status().Infos, "Infos: 0 - 0 bytes = 0.00 MB");
  EXPECT_EQ(driver.Status().Got, "Got: 0 - 0 bytes = 0.00 MB");
  EXPECT_EQ(driver.Status().Sent, "Sent: 0 - 0 bytes = 0.00 MB");
  EXPECT_TRUE(driver.Status().MemoLines.empty());
}

// Target 2: the first tick sees 1 client at 100000 minus 90000, 10000 ms; the second reaches 2 at
// 10500 ms and freezes that time, after which the count still follows the live clients while the
// milliseconds stay and the bad text raises nothing.
TEST_F(StatusTickTest, RampFigureGrowsUntilTheTargetIsReachedThenStaysFrozen) {
  settings.Values.ConnectionCount = "2";
  Started(90000);
  AddClients(1);
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Connected, "Connected: 1 in 10000 ms");
  now += 500;
  AddClients(1);
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Connected, "Connected: 2 in 10500 ms");
  // Clients lost later, or a target text gone bad, do not touch the frozen figure.
  now += 5000;
  RemoveClient(driver.State(), channels.back().get());
  settings.Values.ConnectionCount = "abc";
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Connected, "Connected: 1 in 10500 ms");
}

// While the target is not reached its text is converted during the tick, so "12x" throws
// TConvertError out of StatusTick; with target 5 and no clients the next figure reads 0 at 10000
// ms.
TEST_F(StatusTickTest, TargetTextThatIsNotAnIntegerFailsTheTickWhileRamping) {
  settings.Values.ConnectionCount = "12x";
  Started(90000);
  try {
    driver.StatusTick();
    FAIL() << "no error";
  } catch (const TConvertError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
  // The lock was released: the next tick, with a good text, renders.
  settings.Values.ConnectionCount = "5";
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Connected, "Connected: 0 in 10000 ms");
}

// A second tick with nothing new returns false; b2's arrival at 1500 then gives 500 ms over 2
// arrivals, 250 ms per Info and 4 per second, changing its line so the tick returns true.
TEST_F(StatusTickTest, MemoListsInfosByIdAndChangesOnlyWhenALineDoes) {
  {
    std::unique_lock<TClientLock> write(driver.State().ClientLock);
    NoteInfoArrival(driver.State().InfoList, "b2", "Second", 1000);
    NoteInfoArrival(driver.State().InfoList, "A1", "First", 1000);
    driver.Counters().OkCount = 10;
    driver.Counters().OkBytes = 1234567;
    driver.Counters().SentCount = 3;
    driver.Counters().SentBytes = 999;
  }
  EXPECT_TRUE(driver.StatusTick());
  ASSERT_EQ(driver.Status().MemoLines.size(), 2u);
  EXPECT_EQ(driver.Status().MemoLines[0], "A1: First(0 min -> 0 s -> 0 ms -> 0 ms per Info)");
  EXPECT_EQ(driver.Status().MemoLines[1], "b2: Second(0 min -> 0 s -> 0 ms -> 0 ms per Info)");
  EXPECT_EQ(driver.Status().Oks, "OK: 10 - 1234567 bytes = 1.23 MB");
  EXPECT_EQ(driver.Status().Sent, "Sent: 3 - 999 bytes = 0.00 MB");
  EXPECT_FALSE(driver.StatusTick());
  {
    std::unique_lock<TClientLock> write(driver.State().ClientLock);
    NoteInfoArrival(driver.State().InfoList, "b2", "Second", 1500);
  }
  EXPECT_TRUE(driver.StatusTick());
  EXPECT_EQ(driver.Status().MemoLines[1],
            "b2: Second(0 min -> 0 s -> 500 ms -> 250 ms per Info -> 4 (4) Infos per seconds)");
}

// Labels cut totals to 32 bits, 5,000,000,000 bytes wrapping to 705032704, while Snapshot keeps
// the 64-bit totals.
TEST_F(StatusTickTest, LabelsWrapAt32BitsWhileTheSnapshotKeepsTheWholeTotals) {
  {
    std::unique_lock<TClientLock> write(driver.State().ClientLock);
    driver.Counters().OkCount = 4'294'967'296ull + 10;
    driver.Counters().OkBytes = 5'000'000'000ull;
    driver.Counters().SentBytes = 4'294'967'296ull + 999;
  }
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Oks, "OK: 10 - 705032704 bytes = 705.03 MB");  // as the window has always shown it
  EXPECT_EQ(driver.Status().Sent, "Sent: 0 - 999 bytes = 0.00 MB");
  const TDriverSnapshot s = driver.Snapshot();
  EXPECT_EQ(s.OkCount, 4'294'967'306ull);
  EXPECT_EQ(s.OkBytes, 5'000'000'000ull);
  EXPECT_EQ(s.SentBytes, 4'294'968'295ull);
}

// With no info yet LatestInfoSpread returns false and leaves id as it was. NoteInfoArrival returns
// the distance from that id's first arrival, 53'000 minus 50'000 giving 3'000, so "12" holds 0,
// 500 and 1'000.
TEST_F(StatusTickTest, EachInfoKeepsItsDeliverySpreadAndTheLatestIsAtHand) {
  std::string id = "none";
  TLatencyHistogram latest;
  EXPECT_FALSE(driver.LatestInfoSpread(id, latest));
  EXPECT_EQ(id, "none");
  {
    std::unique_lock<TClientLock> write(driver.State().ClientLock);
    TInfoList& infos = driver.State().InfoList;
    EXPECT_EQ(NoteInfoArrival(infos, "7", "Seven", 1000, 50'000), 0u);  // the first arrival
    EXPECT_EQ(NoteInfoArrival(infos, "12", "Twelve", 1000, 60'000), 0u);
    EXPECT_EQ(NoteInfoArrival(infos, "7", "Seven", 1000, 53'000), 3'000u);
    EXPECT_EQ(NoteInfoArrival(infos, "12", "Twelve", 1000, 60'500), 500u);
    EXPECT_EQ(NoteInfoArrival(infos, "12", "Twelve", 1000, 61'000), 1'000u);
    NoteInfoCancel(infos, "12");  // its count restarts; its arrivals stay measured
  }
  ASSERT_TRUE(driver.LatestInfoSpread(id, latest));
  EXPECT_EQ(id, "12");  // first seen last, whatever the order of the ids
  EXPECT_EQ(latest.Count(), 3u);
  EXPECT_EQ(latest.Max(), 1'000u);
  const TDriverSnapshot s = driver.Snapshot();
  ASSERT_EQ(s.Infos.size(), 2u);
  for (const TInfoFigures& f : s.Infos) {
    ASSERT_TRUE(f.Spread) << f.Id;
    EXPECT_EQ(f.Spread->Count(), f.Id == "7" ? 2u : 3u) << f.Id;
  }
}

// Three addresses come out as 2, 3, 1, 2, wrapping past the end; a list of one gives that address
// every time.
TEST(NextServerAddress, RotationStartsAtTheSecondAddress) {
  TFixedSettingsSource settings;
  TLoadDriver driver(settings);
  driver.State().AddressList = ResolveServerAddresses({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 0).Addresses;
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(driver.NextServerAddress().Host);
  EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2"}));

  driver.State().AddressList = ResolveServerAddresses({"127.0.0.9"}, 0).Addresses;
  EXPECT_EQ(driver.NextServerAddress().Host, "127.0.0.9");
  EXPECT_EQ(driver.NextServerAddress().Host, "127.0.0.9");
}

// A driver with no addresses throws TDivByZeroError with the text "Division by zero" before any
// division by the empty list's size.
TEST(NextServerAddress, EmptyListRaisesDivisionByZeroInsteadOfDividing) {
  TFixedSettingsSource settings;
  TLoadDriver driver(settings);
  try {
    driver.NextServerAddress();
    FAIL() << "no error";
  } catch (const TDivByZeroError& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
}

}  // namespace
