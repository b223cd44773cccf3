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
#include "support/LoopbackPort.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

// Thirty clients run for three seconds against a simulated server that pushes infos. The test
// checks the console's labelled lines, the JSON report and the server's own summary against each
// other. Everything after depends on a clean run, so a non-zero exit stops the test here.
TEST(HeadlessProgram, ShortRunPrintsTheLabelsAndWritesTheFinalReport) {
  TSimServer sim({"--info-every", "0.5"});
  // The pid in the file name keeps test processes running side by side from writing one shared
  // report.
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
  // The info with id 1 must appear in the console output by its text; the report's first infos
  // entry below checks the same id.
  EXPECT_NE(out.find("\n1: Simulated info"), std::string::npos) << out;
  EXPECT_NE(out.find("=== final"), std::string::npos);
  EXPECT_NE(out.find("Stopped: 0 clients left, engine stopped."), std::string::npos) << out;

  const TJson report = ParseJson(ReadFile(json));
  // The file is removed as soon as it is read, so a failed expectation below leaves nothing behind
  // in the temp folder.
  std::remove(json.c_str());
  EXPECT_EQ(report.at("settings").at("connections"), 30);
  EXPECT_EQ(report.at("settings").at("port"), sim.PortNumber());
  EXPECT_FALSE(report.at("settings").contains("login_link"));
  EXPECT_TRUE(report.at("settings").at("send_answer").get<bool>());
  EXPECT_EQ(report.at("settings").at("user").get<std::string>(), "jdoe");
  EXPECT_EQ(report.at("settings").at("duration_ms").get<long long>(), 3000);
  EXPECT_EQ(report.at("counters").at("connects_made").get<long long>(), 30);
  EXPECT_EQ(report.at("counters").at("clients").get<long long>(), 30);
  // All 30 clients got a first reply, and the last of them came after the start and within the
  // run's elapsed time.
  EXPECT_EQ(report.at("counters").at("first_replies").get<long long>(), 30);
  EXPECT_GT(report.at("counters").at("last_first_reply_ms").get<long long>(), 0);
  EXPECT_LE(report.at("counters").at("last_first_reply_ms").get<long long>(), report.at("elapsed_ms").get<long long>());
  EXPECT_GT(report.at("counters").at("sent_count").get<long long>(), 30);
  EXPECT_GT(report.at("counters").at("info_count").get<long long>(), 0);
  ASSERT_GE(report.at("infos").size(), 1u);
  EXPECT_EQ(report.at("infos").at(0).at("id"), 1);
  EXPECT_EQ(report.at("infos").at(0).at("count").get<long long>(), 30);
  // rfind at position 0 is a prefix test: the status string must begin with this text.
  EXPECT_EQ(report.at("status").at("connected").get<std::string>().rfind("Connected: 30 in ", 0), 0u);

  const TJson summary = sim.Summary();
  // Exactly 30 accepted means no client was dropped and opened again during the run.
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 30);
  EXPECT_EQ(summary.at("unknown_acks").get<long long>(), 0);
}

// With "--json -" standard output must parse as JSON on its own, so the final summary has to go to
// stderr.
TEST(HeadlessProgram, JsonDashPutsTheReportAloneOnStandardOutputAndThePeoplesLinesOnStderr) {
  TSimServer sim({});
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "4", "-d", "500ms",
                                 "--interval", "200ms", "--json", "-"});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  TJson report;
  // ParseJson throws on any stray text; the expectations after it would otherwise read an empty
  // report.
  ASSERT_NO_THROW(report = ParseJson(p.Out())) << p.Out();
  EXPECT_EQ(report.at("counters").at("connects_made"), 4);
  EXPECT_EQ(report.at("stop_reason"), "duration");
  EXPECT_NE(p.Err().find("=== final"), std::string::npos) << p.Err();
}

TEST(HeadlessProgram, RunWhereNoClientConnectsExitsNonZeroAndCtrlCStopsIt) {
  // A port nobody listens on. (Not one a simulated server had and gave up: stopping a
  // server under a loaded race detector took longer than the test's patience.)
  const uint16_t free = testsupport::UnusedLoopbackPort(true);
  // A result of 0 means no unused port was found.
  ASSERT_NE(free, 0);
  const std::string port = std::to_string(free);
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", port, "-c", "5", "--interval", "200ms"});
  // No duration: it runs until interrupted. The first status line shows it is running.
  ASSERT_NE(p.FirstLine(), "");
  // The exit code is 1 because no client ever connected, not because of the signal.
  EXPECT_EQ(p.Stop(SIGINT, 30), 1) << p.Out() << p.Err();
  EXPECT_NE(p.Out().find("Interrupted; stopping."), std::string::npos) << p.Out();
  EXPECT_NE(p.Out().find("Connects made: 0"), std::string::npos) << p.Out();
  EXPECT_NE(p.Err().find("no client ever connected"), std::string::npos) << p.Err();
}

}  // namespace
