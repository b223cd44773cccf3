// The load driver against a server that misbehaves in each of the simulated server's ways,
// 200 clients each; where the fault loses them, a second round of replacements meets it
// too. Each run must end (no crash, no hang), replace at the next ramp-up tick exactly the
// clients it lost, stop with no client record and every component off, and agree with the
// server's summary on what happened: requests, replies, and each lost client counted under
// the cause the fault gives it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>

#include "support/ChildProcess.h"
#include "DriverRig.h"

namespace {

constexpr int kFaultClients = 200;
// Each round waits this long at most for the fault to have done its work.
constexpr auto kRoundLimit = std::chrono::seconds(90);

struct TFaultMode {
  std::string name;
  std::vector<std::string> simArgs;
  bool answer;
  // Every client is lost in every round, so the tick replaces them all; otherwise none is.
  bool lostEachRound;
  // The round is over: what the fault does to the clients has happened to all of them.
  std::function<bool(const TDriverSnapshot&, int round)> roundOver;
};

// Test names and failure messages show the mode by its name.
void PrintTo(const TFaultMode& mode, std::ostream* out) { *out << mode.name; }

std::string Describe(const TDriverSnapshot& s) {
  std::ostringstream d;
  d << "clients " << s.Clients << ", connects " << s.ConnectsMade << ", sent " << s.SentCount << ", ok "
    << s.OkCount << ", infos " << s.InfoCount << ", lost: refused " << s.Lost.ConnectRefused << " timeout "
    << s.Lost.ConnectTimedOut << " reset " << s.Lost.Reset << " closed " << s.Lost.ClosedByServer << " bad header "
    << s.Lost.BadHeader << " other " << s.Lost.Other;
  for (const auto& [code, n] : s.Lost.OtherByCode) d << " [" << code << ": " << n << "]";
  return d.str();
}

bool AllLost(const TDriverSnapshot& s, int round) {
  // A client closed for a bad head is lost at once; its record goes when its close is done.
  return s.Clients == 0 && s.Connecting == 0 && s.Closing == 0 && s.Lost.Total() == static_cast<uint32_t>(kFaultClients * round);
}

std::vector<TFaultMode> Modes() {
  return {
      // Two requests answered on each connection (the registration and the answer to the
      // first info), then the third is reset.
      {"reset_after_2",
       {"--fault", "reset", "--fault-after", "2", "--delivery", "ok-then-push", "--info-every", "0.3"},
       true,
       true,
       AllLost},
      {"stall", {"--fault", "stall"}, false, false,
       [](const TDriverSnapshot& s, int) { return s.SentCount == static_cast<uint32_t>(kFaultClients); }},
      // No HTTP status line: no reply at all, the client goes as one with a bad head.
      {"garbage", {"--fault", "garbage"}, false, true, AllLost},
      {"endless_header", {"--fault", "endless-header"}, false, true, AllLost},
      {"short_body", {"--fault", "short-body"}, false, true, AllLost},
      {"drip", {"--fault", "drip", "--drip-ms", "1", "--delivery", "ok-then-push"}, true, false,
       [](const TDriverSnapshot& s, int) { return s.OkCount == static_cast<uint32_t>(kFaultClients); }},
      // Clients that answer read on after "OK": the server's close is what ends them.
      {"close_after_response", {"--fault", "close", "--delivery", "ok-then-push"}, true, true, AllLost},
  };
}

class FaultRun : public ::testing::TestWithParam<TFaultMode> {};

TEST_P(FaultRun, LostClientsAreReplacedStopIsCleanAndTheCountsAgreeWithTheServer) {
  const TFaultMode& mode = GetParam();
  TSimServer sim(mode.simArgs);
  TDriverRig rig(sim.Port(), kFaultClients);
  rig.settings.Values.SendAnswer = mode.answer;
  rig.driver.Start();
  ASSERT_TRUE(rig.makeTimerArmed);

  ASSERT_TRUE(WaitUntil([&] { return mode.roundOver(rig.driver.Snapshot(), 1); }, kRoundLimit))
      << Describe(rig.driver.Snapshot());
  // The ramp-up tick opens exactly as many clients as were lost, and no more.
  const size_t before = rig.driver.ClientCount();
  const int32_t opened = rig.driver.AddressCounter();
  rig.driver.TopUp();
  EXPECT_TRUE(rig.makeTimerArmed);
  EXPECT_EQ(before, mode.lostEachRound ? 0u : static_cast<size_t>(kFaultClients));
  EXPECT_EQ(rig.driver.AddressCounter() - opened, kFaultClients - static_cast<int32_t>(before));
  // The replacements meet the same fault.
  ASSERT_TRUE(WaitUntil([&] { return mode.roundOver(rig.driver.Snapshot(), mode.lostEachRound ? 2 : 1); },
                        kRoundLimit))
      << Describe(rig.driver.Snapshot());
  const TDriverSnapshot s = rig.driver.Snapshot();

  rig.driver.Stop();
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
  EXPECT_TRUE(rig.startStopEnabled);
  EXPECT_FALSE(rig.makeTimerArmed);

  const TJson summary = sim.Summary();
  const TJson& faults = summary.at("faults");
  SCOPED_TRACE(Describe(s));
  const auto made = static_cast<long long>(kFaultClients) * (mode.lostEachRound ? 2 : 1);
  EXPECT_EQ(static_cast<long long>(s.ConnectsMade), made);
  if (mode.name == "stall") {
    // Nothing comes back, so nothing tells when the server has read the last request.
    EXPECT_LE(summary.at("connections").at("accepted").get<long long>(), made);
    EXPECT_LE(summary.at("requests").at("total").get<long long>(), static_cast<long long>(s.SentCount));
    EXPECT_EQ(faults.at("stall").get<long long>(), summary.at("requests").at("total").get<long long>());
  } else {
    EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), made);
    EXPECT_EQ(summary.at("requests").at("total").get<long long>(), static_cast<long long>(s.SentCount));
  }
  EXPECT_EQ(summary.at("requests").at("malformed").get<long long>(), 0);
  // Every reply the server finished is counted once by the driver, in its kind.
  const TJson& reg = summary.at("registrations");
  EXPECT_EQ(static_cast<long long>(s.OkCount), reg.at("answered_ok").get<long long>() + summary.at("requests").at("answer").get<long long>());
  EXPECT_EQ(static_cast<long long>(s.InfoCount),
            reg.at("answered_infos").get<long long>() + reg.at("pushed").get<long long>());
  // Every lost client under the cause its fault gives it, and nothing else lost.
  EXPECT_EQ(static_cast<long long>(s.Lost.Reset), faults.at("reset").get<long long>());
  EXPECT_EQ(static_cast<long long>(s.Lost.ClosedByServer), faults.at("short-body").get<long long>() + faults.at("close").get<long long>());
  EXPECT_EQ(static_cast<long long>(s.Lost.BadHeader),
            faults.at("endless-header").get<long long>() + faults.at("garbage").get<long long>());
  EXPECT_EQ(s.Lost.ConnectRefused + s.Lost.ConnectTimedOut + s.Lost.Other, 0u);
  EXPECT_EQ(static_cast<long long>(s.Lost.Total()), mode.lostEachRound ? made : 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultRun, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<TFaultMode>& info) { return info.param.name; });

}  // namespace
