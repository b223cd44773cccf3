// The loadwright program with --headless, as a user or CI runs it: option errors, a short
// load test against the simulated server with its JSON report, and a run where no client
// can connect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

std::string Loadwright() { return ProgramFolder() + "/loadwright"; }

TEST(HeadlessProgram, ShortRunPrintsTheLabelsAndWritesTheFinalReport) {
  TSimServer sim({"--info-every", "0.5"});
  const std::string json = ::testing::TempDir() + "loadwright-report-" + std::to_string(::getpid()) + ".json";
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "30", "--answer",
                                 "--user", "jdoe", "--computer", "PC-1", "--domain", "CORP", "-d", "3s",
                                 "--interval", "1s", "--json", json});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const std::string& out = p.Out();
  EXPECT_NE(out.find("\nConnected: 30 in "), std::string::npos) << out;
  EXPECT_NE(out.find("\nOK: "), std::string::npos);
  EXPECT_NE(out.find("\nInfos: "), std::string::npos);
  EXPECT_NE(out.find("\nSent: "), std::string::npos);
  EXPECT_NE(out.find("\n1: Simulated info"), std::string::npos) << out;
  EXPECT_NE(out.find("=== final"), std::string::npos);
  EXPECT_NE(out.find("Stopped: 0 clients left, engine stopped."), std::string::npos) << out;

  const TJson report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  EXPECT_EQ(report["settings"]["connections"].text, "30");
  EXPECT_TRUE(report["settings"]["send_answer"].boolean);
  EXPECT_EQ(report["settings"]["user"].text, "jdoe");
  EXPECT_EQ(report["settings"]["duration_ms"].Int(), 3000);
  EXPECT_EQ(report["counters"]["connects_made"].Int(), 30);
  EXPECT_EQ(report["counters"]["clients"].Int(), 30);
  EXPECT_EQ(report["counters"]["first_replies"].Int(), 30);
  EXPECT_GT(report["counters"]["last_first_reply_ms"].Int(), 0);
  EXPECT_LE(report["counters"]["last_first_reply_ms"].Int(), report["elapsed_ms"].Int());
  EXPECT_GT(report["counters"]["sent_count"].Int(), 30);
  EXPECT_GT(report["counters"]["info_count"].Int(), 0);
  ASSERT_GE(report["infos"].items.size(), 1u);
  EXPECT_EQ(report["infos"][0]["id"].text, "1");
  EXPECT_EQ(report["infos"][0]["count"].Int(), 30);
  EXPECT_EQ(report["status"]["connected"].text.rfind("Connected: 30 in ", 0), 0u);

  const TJson summary = sim.Summary();
  EXPECT_EQ(summary["connections"]["accepted"].Int(), 30);
  EXPECT_EQ(summary["unknown_acks"].Int(), 0);
}

TEST(HeadlessProgram, RunWhereNoClientConnectsExitsNonZeroAndCtrlCStopsIt) {
  // A port nobody listens on: reserve one from the simulated server and stop it first.
  std::string port;
  {
    TSimServer sim({});
    port = sim.Port();
    sim.Summary();
  }
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", port, "-c", "5", "--interval", "200ms"});
  // No duration: it runs until interrupted. The first status line shows it is running.
  ASSERT_NE(p.FirstLine(), "");
  EXPECT_EQ(p.Stop(SIGINT, 30), 1) << p.Out() << p.Err();
  EXPECT_NE(p.Out().find("Interrupted; stopping."), std::string::npos) << p.Out();
  EXPECT_NE(p.Out().find("Connects made: 0"), std::string::npos) << p.Out();
  EXPECT_NE(p.Err().find("no client ever connected"), std::string::npos) << p.Err();
}

}  // namespace
