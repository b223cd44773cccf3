// The console's account of lost clients: the "Errors:" line of its final summary and the
// "errors" block of its JSON report, from a run against a server that resets every
// connection and from one where nobody listens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

std::string ErrorReportPath(const char* name) {
  return ::testing::TempDir() + "loadwright-" + name + "-" + std::to_string(::getpid()) + ".json";
}

// The summary line's figure after label ("reset 12, ..." -> 12 for "reset "); -1 when absent.
long long Figure(const std::string& out, const std::string& label) {
  const size_t line = out.find("\nErrors: ");
  if (line == std::string::npos) return -1;
  const size_t at = out.find(label, line);
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + label.size()));
}

TEST(HeadlessErrors, ResetsAreCountedInTheSummaryAndTheReportAndAgreeWithTheServer) {
  TSimServer sim({"--fault", "reset"});
  const std::string json = ErrorReportPath("resets");
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c",
                                                    "20", "-d", "2s", "--interval", "1s", "--json", json});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const TJson report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  const TJson& errors = report.at("errors");
  const long long resets = errors.at("reset").get<long long>();
  EXPECT_GE(resets, 20);  // the first 20 at least; the run may not have reached a tick
  EXPECT_EQ(errors.at("total").get<long long>(), resets);
  for (const char* other : {"connect_refused", "connect_timeout", "closed_by_server", "bad_header", "other"})
    EXPECT_EQ(errors.at(other).get<long long>(), 0) << other;
  EXPECT_TRUE(errors.at("other_by_code").empty());
  EXPECT_EQ(Figure(p.Out(), "reset "), resets) << p.Out();
  EXPECT_EQ(Figure(p.Out(), "connect refused "), 0) << p.Out();
  // The report is taken before the stop: the server may have reset a few more since.
  const long long serverResets = sim.Summary().at("faults").at("reset").get<long long>();
  EXPECT_LE(resets, serverResets);
  EXPECT_GE(resets + 20, serverResets);
}

TEST(HeadlessErrors, ARefusedConnectIsCountedAsSuch) {
  // A port nobody listens on: reserve one from the simulated server and stop it first.
  std::string port;
  {
    TSimServer sim({});
    port = sim.Port();
    sim.Summary();
  }
  const std::string json = ErrorReportPath("refused");
  TChildProcess p(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--port", port, "-c", "5", "-d", "1s", "--json", json});
  EXPECT_EQ(p.Wait(60), 1) << p.Out() << p.Err();  // no client ever connected
  const TJson report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  EXPECT_EQ(report.at("errors").at("connect_refused").get<long long>(), 5);
  EXPECT_EQ(report.at("errors").at("total").get<long long>(), 5);
  EXPECT_NE(p.Out().find("\nErrors: connect refused 5, connect timeout 0, reset 0, closed by server 0, bad header 0, "
                         "reply timeout 0, bind failed 0, no socket 0, tls failed 0, http status 0, other 0\n"),
            std::string::npos)
      << p.Out();
}

}  // namespace
