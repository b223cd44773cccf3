// The loadwright program without a display: one line that points to --headless and exit
// code 2, instead of the toolkit aborting.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

struct TRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

TRun RunWithoutDisplay(const std::string& arguments) {
  // A state directory of its own, so the start-up log of this run lands in the build tree.
  const std::string state = (std::filesystem::current_path() / "gui-program-state").string();
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_STATE_HOME='" + state +
                              "' timeout 60 '" LW_LOADWRIGHT_PROGRAM "' " + arguments + " 2>&1";
  TRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(WindowProgram, WithoutADisplayItSaysSoAndSuggestsHeadless) {
  const TRun run = RunWithoutDisplay("--server 127.0.0.1 --port 1");
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("no display"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--headless"), std::string::npos) << run.output;
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line expected:\n" << run.output;
}

// A slip on the command line is named as such before the window looks for a display, with
// or without --headless; the toolkit's own options still pass.
TEST(WindowProgram, UnknownOptionsAreNamedBeforeTheDisplayIsLookedFor) {
  struct Case {
    const char* arguments;
    const char* said;
  };
  const Case cases[] = {
      {"--bogus", "loadwright: unknown option '--bogus' (see --help)\n"},
      {"--headles --server 127.0.0.1", "loadwright: unknown option '--headles' (see --help)\n"},
      {"--headless --server 127.0.0.1 --bogus", "loadwright: unknown option '--bogus' (see --help)\n"},
  };
  for (const Case& c : cases) {
    const TRun run = RunWithoutDisplay(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_EQ(run.output, c.said) << c.arguments;
  }
  const TRun toolkit = RunWithoutDisplay("--server 127.0.0.1 -style fusion");
  EXPECT_NE(toolkit.output.find("no display"), std::string::npos) << toolkit.output;
}

}  // namespace
