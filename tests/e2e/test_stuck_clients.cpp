// Clients that could get stuck for good: a bad head after the first login-link reply, failed
// connects against a dead server, a server that stalls or holds, a server that ignores the
// close. Each must be counted, replaced at the next tick, and never keep Stop waiting.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "DriverRig.h"
#include "platform/ProcessInfo.h"
#include "support/LoopbackPort.h"

namespace {

std::string OtherCodes(const TLostConnections& l) {
  std::string codes;
  for (const auto& [code, n] : l.OtherByCode) codes += " [" + std::to_string(code) + ": " + std::to_string(n) + "]";
  return codes;
}

std::string LostText(const TDriverSnapshot& s) {
  const TLostConnections& l = s.Lost;
  return "lost: refused " + std::to_string(l.ConnectRefused) + ", timeout " + std::to_string(l.ConnectTimedOut) +
         ", reset " + std::to_string(l.Reset) + ", closed " + std::to_string(l.ClosedByServer) + ", bad header " +
         std::to_string(l.BadHeader) + ", reply timeout " + std::to_string(l.ReplyTimeout) + ", bind failed " +
         std::to_string(l.BindFailed) + ", other " +
         std::to_string(l.Other) + OtherCodes(l);
}

// Clicks Stop and fails the test when it has not returned within the limit; a Stop that
// hangs would otherwise hang the whole test program, so that case ends the process. The
// limit is below the time after which Stop gives up waiting for closes it issued.
void StopWithin(TDriverRig& rig, int seconds) {
  auto stopped = std::async(std::launch::async, [&] { rig.driver.Stop(); });
  if (stopped.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "Stop has not returned after %d s: %zu clients left\n", seconds,
                 rig.driver.ClientCount());
    std::_Exit(1);
  }
  stopped.get();
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
}

TEST(StuckClients, ABadHeadAfterTheFirstLoginLinkReplyIsCountedReplacedAndLetsStopEnd) {
  TSimServer sim({"--fault", "endless-header", "--fault-after", "1", "--drip-ms", "1"});
  constexpr int kClients = 5;
  TDriverRig rig(sim.Port(), kClients);
  rig.settings.Values.LoginLinkMode = true;
  rig.settings.Values.LoginLink = "/LoginLink?CID=1&POWLANG=7";
  rig.driver.Start();
  for (uint32_t round = 1; round <= 2; ++round) {
    if (round == 2) rig.driver.TopUp();
    // Every client is lost, each once; the wait ends on any loss so the causes show.
    ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().Lost.Total() >= round * kClients; },
                          std::chrono::seconds(30)))
        << "round " << round << ": " << LostText(rig.driver.Snapshot()) << ", clients " << rig.driver.ClientCount();
    const TDriverSnapshot s = rig.driver.Snapshot();
    EXPECT_EQ(s.Lost.BadHeader, round * kClients) << LostText(s);
    EXPECT_EQ(s.Lost.Total(), round * kClients) << LostText(s);
    EXPECT_TRUE(WaitUntil([&] { return rig.driver.ClientCount() == 0; }));
  }
  StopWithin(rig, 15);
}

TEST(StuckClients, FailedConnectsKeepNoDescriptorAndClientsConnectOnceTheServerIsBack) {
  constexpr int kClients = 50;
  // Nobody listens on the port: connects to it are refused.
  TDriverRig rig(std::to_string(testsupport::UnusedLoopbackPort()), kClients);
  const size_t idle = platform::OpenDescriptorCount();
  rig.driver.Start();
  size_t highest = 0;
  for (uint32_t round = 1; round <= 4; ++round) {
    ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().Lost.ConnectRefused == round * kClients; }))
        << "round " << round << ": " << rig.driver.Snapshot().Lost.ConnectRefused << " refused";
    // Let the closes of the failed connects finish before counting.
    EXPECT_TRUE(WaitUntil([&] { return rig.driver.TcpReactor.ChannelCount() == 0; }));
    highest = std::max(highest, platform::OpenDescriptorCount());
    rig.driver.TopUp();
  }
  // The engine's own descriptors (port, event, executor), never one per failed client.
  EXPECT_LT(highest, idle + 10) << "idle " << idle;

  TSimServer sim({"--delivery", "ok-then-push"});
  rig.settings.Values.ServerPort = sim.Port();
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().Lost.ConnectRefused == 5 * kClients; }));
  rig.driver.TopUp();
  EXPECT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().OkCount >= kClients; }))
      << "ok " << rig.driver.Snapshot().OkCount;
  StopWithin(rig, 15);
}

TEST(ReplyTimeOut, ClientsOfAStallingServerAreClosedCountedAndReplaced) {
  TSimServer sim({"--fault", "stall"});
  constexpr uint32_t kClients = 20;
  TDriverRig rig(sim.Port(), kClients);
  rig.settings.Values.ReplyTimeOutSeconds = 1;
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().Lost.ReplyTimeout == kClients; }, std::chrono::seconds(15)))
      << "timed out: " << rig.driver.Snapshot().Lost.ReplyTimeout;
  EXPECT_TRUE(WaitUntil([&] { return rig.driver.ClientCount() == 0; }));
  const int32_t opened = rig.driver.AddressCounter();
  rig.driver.TopUp();
  EXPECT_EQ(rig.driver.AddressCounter() - opened, static_cast<int32_t>(kClients));
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().Lost.ReplyTimeout == 2 * kClients; }, std::chrono::seconds(15)));
  EXPECT_EQ(rig.driver.Snapshot().Lost.Total(), 2 * kClients);
  StopWithin(rig, 15);
}

TEST(ReplyTimeOut, AServerThatHoldsBelowTheTimeOutCausesNone) {
  TSimServer sim({"--hold", "2"});
  constexpr uint32_t kClients = 20;
  TDriverRig rig(sim.Port(), kClients);
  rig.settings.Values.ReplyTimeOutSeconds = 4;
  const auto started = std::chrono::steady_clock::now();
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.Snapshot().OkCount == kClients; }, std::chrono::seconds(15)));
  // Past the time-out counted from the registrations: the held replies were activity.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(5500));
  const TDriverSnapshot s = rig.driver.Snapshot();
  EXPECT_EQ(s.Lost.Total(), 0u);
  EXPECT_EQ(s.Clients, kClients);
  StopWithin(rig, 15);
}

}  // namespace
