// The harness judges how the simulated server ended also when a test lets go of it while it
// still runs: a server that crashes or exits non-zero when asked to stop fails the test. A
// stand-in program plays the server: it prints a port, waits for SIGINT and ends the way the
// case asks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "SimProcess.h"

namespace {

struct TEnding {
  const char* name;
  const char* onInterrupt;  // shell commands run at SIGINT
  const char* expected;     // in the failure's message; none for a clean end
};

const TEnding kEndings[] = {
    {"clean", "exit 0", nullptr},
    {"non-zero exit", "exit 3", "vanehub-sim exited with code 3 when asked to stop"},
    {"crash", "kill -SEGV $$", "vanehub-sim was killed by signal 11"},
};

std::string gProgram;  // the stand-in of the running case (the failure checker takes no locals)

std::string StandIn(const TEnding& ending) {
  const std::string path =
      ::testing::TempDir() + "standin-simprocess-" + std::to_string(::getpid()) + "-" + std::to_string(&ending - kEndings);
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "ulimit -c 0\n"
         << "trap '" << ending.onInterrupt << "' INT\n"
         << "echo 4242\n"
         << "while :; do sleep 0.05; done\n";
  script.close();
  ::chmod(path.c_str(), 0700);
  return path;
}

TEST(SimProcessEndings, AServerLetGoWhileRunningIsJudgedWhenItStops) {
  for (const TEnding& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    gProgram = StandIn(ending);
    if (!ending.expected) {
      SimProcess sim({}, gProgram);
      EXPECT_EQ(sim.Port(), 4242);
    } else {
      EXPECT_NONFATAL_FAILURE({ SimProcess sim({}, gProgram); }, ending.expected);
    }
    ::unlink(gProgram.c_str());
  }
}

}  // namespace
