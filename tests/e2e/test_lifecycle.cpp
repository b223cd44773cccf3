// Start, ramp-up and Stop of the load driver end to end against the simulated server: the
// top-up after losses, a lowered target, the address rotation, bad settings, a Stop in the
// middle of a ramp-up and repeated runs that must leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/ChildProcess.h"
#include "DriverRig.h"
#include "platform/ProcessInfo.h"
#include "driver/DriverErrors.h"
#include "driver/StatusDisplay.h"

namespace {

// Stops a running test the way the button does and checks it left nothing behind.
void StopAndExpectIdle(TDriverRig& rig) {
  if (rig.driver.Running()) rig.driver.Stop();
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_FALSE(rig.makeTimerArmed);
  EXPECT_TRUE(rig.startStopEnabled);
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
}

// Every client record by user id number: the address it was made for.
std::vector<std::string> AddressesByClient(TLoadDriver& driver, size_t count) {
  std::vector<std::string> out(count);
  TDriverState& state = driver.State();
  std::unique_lock<TClientLock> write(state.ClientLock);
  for (const auto& [id, rec] : state.ClientList) {
    const uint64_t n = rec.UserNumber;  // sent as "jdoe<n>"
    const std::string& host = *rec.Host;
    if (n >= 1 && n <= count) out[n - 1] = host + (rec.Channel->RemoteAddr() == host ? "" : "!");
  }
  return out;
}

TEST(RampUp, EachTickReplacesTheConnectionsTheServerDropped) {
  // The server resets every connection instead of answering its first request.
  TSimServer sim({"--fault", "reset"});
  TDriverRig rig(sim.Port(), 10);
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.Connects() == 10 && rig.driver.ClientCount() == 0; }));
  rig.driver.TopUp();
  EXPECT_TRUE(rig.makeTimerArmed);
  ASSERT_TRUE(WaitUntil([&] { return rig.Connects() == 20 && rig.driver.ClientCount() == 0; }));
  StopAndExpectIdle(rig);
  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 20);
  EXPECT_EQ(summary.at("faults").at("reset").get<long long>(), 20);
}

TEST(RampUp, LoweredTargetClosesNothingAndARaisedOneTopsUp) {
  TSimServer sim({});  // registrations are held: every client stays connected
  TDriverRig rig(sim.Port(), 20);
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.Sent() == 20; }));
  rig.settings.Values.ConnectionCount = "10";
  rig.driver.TopUp();
  EXPECT_EQ(rig.driver.ClientCount(), 20u);
  rig.settings.Values.ConnectionCount = "25";
  rig.driver.TopUp();
  ASSERT_TRUE(WaitUntil([&] { return rig.Sent() == 25; }));
  EXPECT_EQ(rig.driver.ClientCount(), 25u);
  EXPECT_EQ(rig.Connects(), 25u);
  StopAndExpectIdle(rig);
  // No connection beyond the 25 (the server may not have taken the last ones off its
  // accept queue before the Stop).
  EXPECT_LE(sim.Summary().at("connections").at("accepted").get<long long>(), 25);
}

TEST(Addresses, ThreeAddressesAreUsedSecondThirdFirst) {
  TSimServer sim({"--address", "127.0.0.1,127.0.0.2,127.0.0.3"});
  TDriverRig rig(sim.Port(), 6);
  // A comma and a blank between the first two, a bare comma between the last two.
  rig.settings.Values.ServerAddresses = "127.0.0.1, 127.0.0.2,127.0.0.3";
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.Sent() == 6; }));
  EXPECT_EQ(AddressesByClient(rig.driver, 6), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.1",
                                                                        "127.0.0.2", "127.0.0.3", "127.0.0.1"}));
  StopAndExpectIdle(rig);
  EXPECT_LE(sim.Summary().at("connections").at("accepted").get<long long>(), 6);
}

TEST(Addresses, TextThatIsNotAnAddressAndDoesNotResolveStopsTheStartBeforeAnyConnect) {
  TSimServer sim({});
  TDriverRig rig(sim.Port(), 4);
  // A reserved name: it never resolves, and no query leaves the machine for it.
  rig.settings.Values.ServerAddresses = "nohost.invalid,127.0.0.1";
  try {
    rig.driver.Start();
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot resolve the server name 'nohost.invalid': ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_FALSE(rig.makeTimerArmed);
  EXPECT_EQ(rig.Connects(), 0u);
  EXPECT_EQ(sim.Summary().at("connections").at("accepted").get<long long>(), 0);
}

TEST(Settings, EmptyAddressListSaysDivisionByZeroAndOpensNothing) {
  TDriverRig rig("800", 5);
  rig.settings.Values.ServerAddresses = " ";
  try {
    rig.driver.Start();
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
  EXPECT_TRUE(rig.driver.Running());  // the window shows "Stop"
  EXPECT_FALSE(rig.makeTimerArmed);
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  StopAndExpectIdle(rig);
}

TEST(Settings, PortOrCountThatIsNotAnIntegerEndsInTheCaptionAndCanBeStopped) {
  struct Case {
    std::string port, count, message;
  };
  for (const Case& c : {Case{"80a", "5", "'80a' is not a valid integer value"},
                        Case{"800", "five", "'five' is not a valid integer value"}}) {
    TDriverRig rig(c.port, 5);
    rig.settings.Values.ConnectionCount = c.count;
    try {
      rig.driver.Start();
      ADD_FAILURE() << "no error for " << c.port << " / " << c.count;
    } catch (const TConvertError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(rig.driver.Running());
    EXPECT_FALSE(rig.makeTimerArmed);
    EXPECT_EQ(rig.driver.ClientCount(), 0u);
    StopAndExpectIdle(rig);
  }
}

TEST(Stop, DuringARampUpReturnsWithNoClientAndEveryComponentInactive) {
  TSimServer sim({});
  TDriverRig rig(sim.Port(), 1000);
  // The button is clicked while the ramp-up processes messages after 200 connections.
  rig.onPump = [&] {
    if (rig.pumps == 3) rig.driver.Stop();
  };
  rig.driver.Start();
  // Connections 0, 100 and 200 pumped; the ramp-up ended at the Stop.
  EXPECT_EQ(rig.driver.AddressCounter(), 201);
  StopAndExpectIdle(rig);
  // The Stop zeroed the counters; a later status tick shows an idle window.
  rig.driver.StatusTick();
  EXPECT_EQ(rig.driver.Status().Connected, "Connected: 0 in 0 ms");
}

TEST(Stop, TenStartStopCyclesLeaveNoDescriptorThreadOrRecordBehind) {
  TSimServer sim({"--info-every", "0.2"});
  TDriverRig rig(sim.Port(), 50);
  rig.settings.Values.SendAnswer = true;
  // Threads that ended may still be listed for a moment after a Stop, so the count is only
  // ever allowed to come down to where it was before the first run. A thread started and
  // joined first makes sure a sanitizer's own helper thread is already counted.
  std::thread([] {}).join();
  const size_t threads = platform::ThreadCount();
  // Warm-up: the first cycle creates what lives for the whole process (the sockets
  // library, the event table), which later cycles reuse.
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.Sent() >= 50; }));
  StopAndExpectIdle(rig);
  const size_t descriptors = platform::OpenDescriptorCount();
  for (int cycle = 0; cycle < 10; ++cycle) {
    rig.driver.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.Sent() >= 50; })) << "cycle " << cycle;
    StopAndExpectIdle(rig);
    EXPECT_TRUE(rig.driver.State().InfoList.empty());
    EXPECT_EQ(rig.driver.Counters().SentCount.load(), 0u);
  }
  EXPECT_EQ(platform::OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(WaitUntil([&] { return platform::ThreadCount() <= threads; })) << platform::ThreadCount() << " threads, " << threads << " before";
  EXPECT_EQ(sim.Summary().at("requests").at("malformed").get<long long>(), 0);
}

TEST(FinalFigures, TheLabelsAndTheTotalsOfAStopAreOneMomentsFigures) {
  // Replies keep coming while the figures are taken. Here a thread completes writes as the
  // workers do, without the client lock, so it never waits for the takes and goes on during
  // each. The labels a report prints beside its totals must be of the same moment, not of a
  // status tick a few replies earlier.
  TDriverRig rig("800", 1);
  TDriverCounters& counters = rig.driver.Counters();
  std::atomic<bool> done{false};
  std::thread writes([&] {
    while (!done.load(std::memory_order_relaxed)) {
      counters.SentCount.fetch_add(1, std::memory_order_relaxed);
      counters.SentBytes.fetch_add(400, std::memory_order_relaxed);
    }
  });
  while (counters.SentCount.load() == 0) std::this_thread::yield();
  const platform::LocaleFormats& formats = rig.driver.State().Clock.LocaleFormats();
  const auto shown = [](uint64_t total) { return static_cast<uint32_t>(total); };
  int differing = 0;
  for (int i = 0; i < 200; ++i) {
    const TDriverSnapshot s = rig.driver.StatusTickAndSnapshot();
    const std::string& label = rig.driver.Status().Sent;
    if (label != CounterLabel("Sent", shown(s.SentCount), shown(s.SentBytes), formats) && differing++ == 0)
      ADD_FAILURE() << label << " against " << s.SentCount << " requests, " << s.SentBytes << " bytes";
  }
  done = true;
  writes.join();
  EXPECT_EQ(differing, 0) << "of 200 takes";
}

}  // namespace
