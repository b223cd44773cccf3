// The console program with names and IPv6, end to end against the simulated server on
// loopback: a run over ::1 both ways (bound to ::1 as its source, too), a run to a name, and
// a name that does not resolve, which ends the program at once with one line and exit 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "support/ChildProcess.h"
#include "support/Ipv6Loopback.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

std::string RunReportPath(const std::string& name) {
  return ::testing::TempDir() + "loadwright-net-" + name + "-" + std::to_string(::getpid()) + ".json";
}

TEST(NamesAndIpv6Runs, AShortRunOverIpv6LoopbackBothWays) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  TSimServer sim({"--address", "[::1]", "--delivery", "ok-then-push"});
  const std::string json = RunReportPath("v6");
  TChildProcess p(Loadwright(), {"--headless", "--server", "::1", "--source", "::1", "--port", sim.Port(), "-c", "5",
                                 "-d", "1s", "--interval", "500ms", "--json", json});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const TJson report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  EXPECT_EQ(report.at("counters").at("first_replies").get<long long>(), 5) << p.Out();
  EXPECT_EQ(sim.Summary().at("connections").at("accepted").get<long long>(), 5);
}

TEST(NamesAndIpv6Runs, ARunToANameReachesTheServerOnWhateverLoopbackItNames) {
  // localhost is 127.0.0.1 in every hosts file and ::1 too in many: the server listens on
  // both, so the run passes whichever this machine has.
  const bool v6 = testsupport::Ipv6LoopbackWorks();
  TSimServer sim({"--address", v6 ? "127.0.0.1,::1" : "127.0.0.1", "--delivery", "ok-then-push"});
  TChildProcess p(Loadwright(),
                  {"--headless", "--server", "localhost", "--port", sim.Port(), "-c", "4", "-d", "1s", "--json", "-"});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const TJson report = ParseJson(p.Out());
  EXPECT_EQ(report.at("counters").at("first_replies").get<long long>(), 4) << p.Err();
  EXPECT_EQ(sim.Summary().at("connections").at("accepted").get<long long>(), 4);
}

TEST(NamesAndIpv6Runs, ANameThatDoesNotResolveEndsTheProgramWithOneLineAndExitTwo) {
  // In one process and across shards alike: the shards would each refuse their start.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--processes", "2"}}) {
    SCOPED_TRACE(extra.empty() ? "one process" : "two processes");
    const std::string json = RunReportPath("unresolved");
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1,nothing.invalid", "--port", "9", "-c", "2",
                                     "-d", "30s", "--json", json};
    args.insert(args.end(), extra.begin(), extra.end());
    TChildProcess p(Loadwright(), args);
    ASSERT_EQ(p.Wait(20), 2) << p.Out() << p.Err();
    EXPECT_EQ(p.Err(), "loadwright: cannot resolve the server name 'nothing.invalid': Name or service not known\n");
    EXPECT_EQ(p.Out().find("=== final"), std::string::npos) << p.Out();
    EXPECT_NE(::access(json.c_str(), F_OK), 0) << "nothing was run, so nothing is reported";
  }
}

TEST(NamesAndIpv6Runs, PublishesGoToAnIpv6HostAndAPublishNameThatDoesNotResolveStopsTheStart) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  TSimServer sim({"--address", "127.0.0.1,::1"});
  // No publish that succeeded is exit code 3: 0 says the publish over ::1 got through.
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "2", "-d", "2s",
                                 "--publish", "http://[::1]:" + sim.Port() + "/publish", "--publish-after", "0"});
  EXPECT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  TChildProcess q(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "2", "-d", "30s",
                                 "--publish", "http://nothing.invalid/publish"});
  ASSERT_EQ(q.Wait(20), 2) << q.Out() << q.Err();
  EXPECT_EQ(q.Err(), "loadwright: cannot resolve the publish host 'nothing.invalid': Name or service not known\n");
}

}  // namespace
