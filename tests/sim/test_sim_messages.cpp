// What the simulated server tells its user besides its counts: the line when it cannot
// listen (address, cause in words, the number, and a hint where there is a usual way out),
// and where its summary goes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "sim/ListenFailureText.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

// The two 10013 cases show that the permission hint depends on the port being below 1024, not on
// the error alone; 10049 gets no hint at all.
TEST(ListenFailure, TheLineNamesWhereWhyAndWhatToDo) {
  struct Case {
    std::string address;
    uint16_t port;
    uint32_t error;
    std::string line;
  };
  const Case cases[] = {
      {"127.0.0.1", 800, 10013,
       "cannot listen on 127.0.0.1:800: permission denied (10013); ports below 1024 need root, --port 0 picks a free one"},
      {"127.0.0.2", 8080, 10013, "cannot listen on 127.0.0.2:8080: permission denied (10013)"},
      {"127.0.0.1", 9000, 10048,
       "cannot listen on 127.0.0.1:9000: address already in use (10048); another program listens there, --port 0 picks "
       "a free one"},
      {"127.0.0.1", 9000, 10049, "cannot listen on 127.0.0.1:9000: address not available (10049)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListenFailureText(c.address, c.port, c.error), c.line);
}

TEST(ListenFailure, APortTakenByAnotherServerIsReportedInWords) {
  // The first server holds a port. A second process asked for that same port must exit with code
  // 1, print only the one-line reason on standard error prefixed with the program name, and leave
  // standard output empty.
  TSimServer first({});
  TChildProcess second(ProgramFolder() + "/vanehub-sim", {"--port", first.Port(), "--report-every", "0"});
  EXPECT_EQ(second.Wait(20), 1) << second.Out() << second.Err();
  EXPECT_EQ(second.Err(), "vanehub-sim: cannot listen on 127.0.0.1:" + first.Port() +
                              ": address already in use (10048); another program listens there, --port 0 picks a free "
                              "one\n");
  EXPECT_EQ(second.Out(), "");
}

}  // namespace

namespace {

TEST(SummaryFile, JsonNamesTheSummarysFileAndADashKeepsItOnStandardOutput) {
  // The process id in the file name keeps runs in parallel from writing the same file.
  const std::string path = ::testing::TempDir() + "sim-summary-" + std::to_string(::getpid()) + ".json";
  {
    TChildProcess sim(ProgramFolder() + "/vanehub-sim",
                      {"--port", "0", "--report-every", "0", "--duration", "200ms", "--json", path});
    ASSERT_EQ(sim.Wait(20), 0) << sim.Err();
    // Once a file is named, the summary's elapsed_s key must not also reach standard output.
    EXPECT_EQ(sim.Out().find("\"elapsed_s\""), std::string::npos) << sim.Out();
    const TJson summary = ParseJson(testsupport::ReadFile(path));
    EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 0);
    std::remove(path.c_str());
  }
  TChildProcess sim(ProgramFolder() + "/vanehub-sim",
                    {"--port", "0", "--report-every", "0", "--duration", "200ms", "--json", "-"});
  ASSERT_EQ(sim.Wait(20), 0) << sim.Err();
  const std::string& out = sim.Out();
  // Searching back from size minus 2 skips the final newline, so last is the newline before the
  // last line, which holds the JSON summary.
  const size_t last = out.rfind('\n', out.size() - 2);
  EXPECT_EQ(ParseJson(out.substr(last + 1)).at("published").get<long long>(), 0) << out;
}

}  // namespace
