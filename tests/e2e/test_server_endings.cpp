// The harness judges how the simulated server ended: a server that crashed or exited non-zero
// when asked to stop fails the test that started it, even when it printed its summary first
// (a crash while the engine is being switched off comes after the summary). A stand-in
// program plays the server: it prints a port, waits for SIGINT, prints a summary and then
// ends the way the case asks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace {

struct TEnding {
  const char* name;
  const char* afterSummary;  // shell commands run once the summary is out
  const char* expected;      // in the failure's message; none for a clean end
};

const TEnding kEndings[] = {
    {"clean", "exit 0", nullptr},
    {"non-zero exit", "exit 3", "vanehub-sim exited with code 3 when asked to stop"},
    {"crash", "kill -SEGV $$", "vanehub-sim was killed by signal 11"},
};

// A stand-in server for one ending, written to the test's temporary folder.
std::string StandIn(const TEnding& ending) {
  const std::string path =
      ::testing::TempDir() + "standin-sim-" + std::to_string(::getpid()) + "-" + std::to_string(&ending - kEndings);
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "ulimit -c 0\n"
         << "trap 'echo \"{\\\"connections\\\":{\\\"accepted\\\":0}}\"; echo \"stopping\" >&2; " << ending.afterSummary
         << "' INT\n"
         << "echo 4242\n"
         << "while :; do sleep 0.05; done\n";
  script.close();
  ::chmod(path.c_str(), 0700);
  return path;
}

TEST(ServerEndings, SummaryRaisesForABadEndEvenWithASummaryPrinted) {
  for (const TEnding& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const std::string program = StandIn(ending);
    TSimServer sim({}, program);
    EXPECT_EQ(sim.Port(), "4242");
    if (!ending.expected) {
      EXPECT_EQ(sim.Summary().at("connections").at("accepted").get<long long>(), 0);
    } else {
      try {
        sim.Summary();
        ADD_FAILURE() << "a bad end passed unnoticed";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(ending.expected), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("stopping"), std::string::npos) << "its error output is shown";
      }
    }
    ::unlink(program.c_str());
  }
}

// A test that never asks for the summary is judged when it lets go of the server.
std::string gProgram;

TEST(ServerEndings, AServerNeverAskedForItsSummaryIsJudgedAllTheSame) {
  for (const TEnding& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    gProgram = StandIn(ending);
    if (!ending.expected) {
      TSimServer sim({}, gProgram);
    } else {
      EXPECT_NONFATAL_FAILURE({ TSimServer sim({}, gProgram); }, ending.expected);
    }
    ::unlink(gProgram.c_str());
  }
}

}  // namespace
