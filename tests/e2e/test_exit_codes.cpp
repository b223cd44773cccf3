// How the console front end ends, as a script or CI sees it: one exit code per outcome, the
// report written before an interrupted run ends, and a report that cannot be written printed
// on the error stream instead of lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

std::string ReportPath(const std::string& name) {
  return ::testing::TempDir() + "loadwright-exit-" + name + "-" + std::to_string(::getpid()) + ".json";
}

// A port nobody listens on: reserved from the simulated server, which is then stopped.
std::string DeadPort() {
  TSimServer sim({});
  const std::string port = sim.Port();
  sim.Summary();
  return port;
}

TEST(ExitCodes, EachOutcomeHasItsCode) {
  TSimServer sim({});
  const std::string dead = DeadPort();
  struct Case {
    const char* name;
    bool live;               // against the running server, else the dead port
    std::vector<std::string> extra;
    int signal;              // sent once the first status is out; 0 lets the run end itself
    int code;
  };
  const Case cases[] = {
      {"passed", true, {"-d", "300ms"}, 0, 0},
      {"no client", false, {"-d", "300ms"}, 0, 1},
      {"no client, interrupted", false, {}, SIGINT, 1},
      {"report not written", true, {"-d", "300ms", "--json", "/dev/full"}, 0, 3},
      {"thresholds met", true, {"-d", "300ms", "--min-connected", "100%", "--max-lost", "0"}, 0, 0},
      {"threshold crossed", true, {"-d", "300ms", "--min-connected", "6"}, 0, 99},
      {"threshold crossed, interrupted", true, {"--min-connected", "6"}, SIGINT, 99},
      {"no client, threshold crossed", false, {"-d", "300ms", "--min-connected", "1"}, 0, 1},
      {"interrupted", true, {}, SIGINT, 130},
      {"terminated", true, {}, SIGTERM, 143},
  };
  for (const Case& c : cases) {
    const std::string json = ReportPath("case");
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", c.live ? sim.Port() : dead,
                                     "-c", "5", "--interval", "200ms"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const bool ownReport = std::find(c.extra.begin(), c.extra.end(), "--json") == c.extra.end();
    if (ownReport) args.insert(args.end(), {"--json", json});
    TChildProcess p(ProgramFolder() + "/loadwright", args);
    int code;
    if (c.signal != 0) {
      // Connected before the signal, so an interrupted live run is not a run without clients.
      ASSERT_NE(p.FirstLine(), "") << c.name;
      if (c.live) {
        ASSERT_TRUE(p.WaitForOutput("\nConnected: 5 in")) << c.name << "\n" << p.Out();
      }
      code = p.Stop(c.signal, 30);
    } else {
      code = p.Wait(60);
    }
    EXPECT_EQ(code, c.code) << c.name << "\n" << p.Out() << p.Err();
    // The summary is printed whatever the outcome, and the report written before the end.
    EXPECT_NE(p.Out().find("=== final"), std::string::npos) << c.name << "\n" << p.Out();
    if (ownReport) {
      EXPECT_NE(ReadFile(json).find("\"counters\""), std::string::npos) << c.name;
      std::remove(json.c_str());
    }
  }
}

TEST(ExitCodes, ACrossedThresholdIsNamedInTheSummaryAndTheReport) {
  TSimServer sim({"--fault", "reset"});
  const std::string json = ReportPath("lost");
  TChildProcess p(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "5", "-d", "1s", "--max-lost", "10%",
                   "--min-connected", "0", "--json", json});
  ASSERT_EQ(p.Wait(60), 99) << p.Out() << p.Err();
  const TJson report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  const long long lost = report.at("errors").at("total").get<long long>();
  ASSERT_GE(lost, 5);
  EXPECT_NE(p.Out().find("\nThreshold --max-lost 10% (at most 0.5 lost): crossed, " + std::to_string(lost) + " lost\n"),
            std::string::npos)
      << p.Out();
  EXPECT_NE(p.Out().find("\nThreshold --min-connected 0 (at least 0 connected): passed, "), std::string::npos) << p.Out();
  const TJson& thresholds = report.at("thresholds");
  ASSERT_EQ(thresholds.size(), 2u);
  EXPECT_EQ(thresholds.at(0).at("option"), "--max-lost");
  EXPECT_EQ(thresholds.at(0).at("limit"), "10%");
  EXPECT_EQ(thresholds.at(0).at("bound"), 0.5);
  EXPECT_EQ(thresholds.at(0).at("actual"), lost);
  EXPECT_FALSE(thresholds.at(0).at("passed").get<bool>());
  EXPECT_EQ(thresholds.at(1).at("option"), "--min-connected");
  EXPECT_TRUE(thresholds.at(1).at("passed").get<bool>());
}

TEST(ExitCodes, P99ThresholdsPassOrFailOnTheRunsDistributions) {
  // Every registration is held 200 ms: each client's first reply comes no sooner.
  TSimServer sim({"--hold", "200ms"});
  struct Case {
    std::vector<std::string> limits;
    int code;
    const char* line;  // a threshold line the summary must hold
  };
  const Case cases[] = {
      {{"--max-p99", "first_reply=5s"}, 0, "Threshold --max-p99 first_reply=5s (at most 5000 first_reply_ms p99): passed, "},
      {{"--max-p99", "first_reply=150ms"}, 99,
       "Threshold --max-p99 first_reply=150ms (at most 150 first_reply_ms p99): crossed, "},
      {{"--max-p99", "connect=5s", "--max-p99", "first_reply=100ms"}, 99,
       "Threshold --max-p99 connect=5s (at most 5000 connect_ms p99): passed, "},
      // No info was published: a spread that was never measured does not pass.
      {{"--max-p99", "delivery_spread=1h"}, 99,
       "Threshold --max-p99 delivery_spread=1h (at most 3600000 delivery_spread_ms p99): crossed, no values\n"},
  };
  for (const Case& c : cases) {
    const std::string json = ReportPath("p99");
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "3",
                                     "-d",         "600ms",    "--quiet",   "--json", json};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    TChildProcess p(ProgramFolder() + "/loadwright", args);
    const std::string shown = c.limits.back();
    ASSERT_EQ(p.Wait(60), c.code) << shown << "\n" << p.Out() << p.Err();
    EXPECT_NE(p.Out().find("\n" + std::string(c.line)), std::string::npos) << shown << "\n" << p.Out();
    const TJson report = ParseJson(ReadFile(json));
    std::remove(json.c_str());
    const TJson& thresholds = report.at("thresholds");
    ASSERT_EQ(thresholds.size(), c.limits.size() / 2) << shown;
    EXPECT_EQ(thresholds.back().at("option"), "--max-p99");
    EXPECT_EQ(thresholds.back().at("limit"), shown);
    EXPECT_EQ(thresholds.back().at("passed").get<bool>(), c.code == 0) << shown;
    if (std::string(c.line).find("no values") != std::string::npos) {
      EXPECT_TRUE(thresholds.back().at("actual").is_null()) << shown;
      EXPECT_EQ(thresholds.back().at("reason"), "no values") << shown;
    }
    const uint64_t firstReplies = report.at("latency").at("first_reply_ms").at("count").get<uint64_t>();
    EXPECT_EQ(firstReplies, 3u) << shown;
    // No sooner than the hold, to the histogram's precision: a quantile is reported at its
    // bucket's middle, within 1/128 of the sample (200.1 ms may read 199.68).
    EXPECT_GE(report.at("latency").at("first_reply_ms").at("p50").get<double>(), 200.0 * (1 - 1.0 / 128)) << shown;
  }
}

TEST(ExitCodes, AReportThatCannotBeWrittenIsPrintedOnTheErrorStream) {
  TSimServer sim({});
  TChildProcess p(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "3", "-d", "1s", "--json", "/dev/full"});
  ASSERT_EQ(p.Wait(60), 3) << p.Out() << p.Err();
  const std::string& err = p.Err();
  const std::string said = "loadwright: cannot write the report to '/dev/full': No space left on device; it follows here\n";
  const size_t at = err.find(said);
  ASSERT_NE(at, std::string::npos) << err;
  const TJson report = ParseJson(err.substr(at + said.size()));
  EXPECT_EQ(report.at("counters").at("connects_made").get<long long>(), 3);
}

}  // namespace
