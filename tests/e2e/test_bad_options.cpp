// Bad command lines of both programs, as a user types them: every invalid value ends the
// program with one line on the error stream that names the option and the value, exit code
// 2, and nothing started (no status line, no port, no report file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/ChildProcess.h"

namespace {

// Runs program with args and expects it refused: exit code 2, one line on the error stream
// naming option and value, nothing on the output.
void ExpectProgramRefused(const std::string& program, const std::vector<std::string>& args, const std::string& option,
                   const std::string& value) {
  TChildProcess p(program, args);
  const std::string shown = option + " " + value;
  EXPECT_EQ(p.Wait(30), 2) << shown << "\n" << p.Out() << p.Err();
  const std::string& err = p.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << shown << ": " << err;
  EXPECT_NE(err.find(option), std::string::npos) << shown << ": " << err;
  EXPECT_NE(err.find(value), std::string::npos) << shown << ": " << err;
  EXPECT_EQ(p.Out(), "") << shown;
}

// Every refused value is in OptionValues.EveryInvalidValueIsRefusedWithOneLineNamingIt, in
// process; here the program itself, for a value and for a report file it cannot write, must
// end before it starts a client (a 1 s run would print its status line) or makes a folder.
TEST(BadOptions, LoadwrightHeadlessRefusesAnInvalidValueBeforeStarting) {
  const std::string program = ProgramFolder() + "/loadwright";
  const std::vector<std::string> lead = {"--headless", "--server", "127.0.0.1", "--interval", "100ms", "-d", "1s"};
  std::vector<std::string> args = lead;
  args.insert(args.end(), {"-c", "many"});
  ExpectProgramRefused(program, args, "--connections", "many");

  const std::string missingFolder = ::testing::TempDir() + "no-such-folder-" + std::to_string(::getpid());
  args = lead;
  args.insert(args.end(), {"-c", "5", "--json", missingFolder + "/report.json"});
  ExpectProgramRefused(program, args, "--json", missingFolder + "/report.json");
  struct stat info {};
  EXPECT_NE(::stat(missingFolder.c_str(), &info), 0) << "the report's folder was created";
}

TEST(BadOptions, LoadwrightHeadlessWithoutAServerSaysSoAndStartsNothing) {
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "-d", "1s"});
  EXPECT_EQ(p.Wait(30), 2);
  EXPECT_EQ(p.Err(), "loadwright: --server is required with --headless (dotted IPv4 addresses, comma separated)\n");
  EXPECT_EQ(p.Out(), "");
}

TEST(BadOptions, ReportFileThatCanBeWrittenIsNotLeftBehindByTheCheck) {
  // A refused option after a good --json: the check of the file must not leave it.
  const std::string json = ::testing::TempDir() + "lw-bad-options-" + std::to_string(::getpid()) + ".json";
  TChildProcess p(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--json", json, "--port", "1", "-c", "0"});
  EXPECT_EQ(p.Wait(30), 2);
  EXPECT_NE(::access(json.c_str(), F_OK), 0) << json << " left behind";
}

TEST(BadOptions, BothProgramsSpeakAlikeAboutUnknownOptionsAndTheirVersion) {
  for (const char* program : {"loadwright", "vanehub-sim"}) {
    const std::vector<std::string> lead =
        std::string(program) == "loadwright" ? std::vector<std::string>{"--headless"} : std::vector<std::string>{};
    std::vector<std::string> args = lead;
    args.push_back("--frobnicate");
    TChildProcess unknown(ProgramFolder() + "/" + program, args);
    EXPECT_EQ(unknown.Wait(30), 2) << program;
    EXPECT_EQ(unknown.Err(), std::string(program) + ": unknown option '--frobnicate' (see --help)\n");

    TChildProcess version(ProgramFolder() + "/" + program, {"--version"});
    EXPECT_EQ(version.Wait(30), 0) << program << version.Err();
    EXPECT_EQ(version.Out().rfind(std::string(program) + " ", 0), 0u) << version.Out();
    EXPECT_EQ(std::count(version.Out().begin(), version.Out().end(), '\n'), 1) << version.Out();
    EXPECT_EQ(version.Err(), "");
  }
}

// Every refused value is in SimOptions.BadValuesAreRefusedWithOneLineNamingOptionAndValue, in
// process; here the program itself must end before it listens: on a free port with a short
// run, a value wrongly taken would show as a started server that ends by itself.
TEST(BadOptions, SimulatedServerRefusesAnInvalidValueBeforeListening) {
  ExpectProgramRefused(ProgramFolder() + "/vanehub-sim", {"--port", "0", "--duration", "5", "--workers", "257"}, "--workers",
                "257");
}

}  // namespace
