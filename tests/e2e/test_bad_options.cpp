// Bad command lines of both programs, as a user types them: every invalid value ends the
// program with one line on the error stream that names the option and the value, exit code
// 2, and nothing started (no status line, no port, no report file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/ChildProcess.h"

namespace {

struct TBadLine {
  std::vector<std::string> args;
  std::string option, value;  // what the error line must name
  bool alone = false;         // also refused when it is the only option after --headless
};

// The long spelling of an option, so a case's --connections replaces the lead's -c.
std::string LongName(const std::string& option) {
  if (option == "-c") return "--connections";
  if (option == "-d") return "--duration";
  return option;
}

// Runs program with the good options of lead (pairs of option and value; those the case
// sets itself left out, so each option is given once) and then the case's.
void ExpectRefused(const std::string& program, const std::vector<std::string>& lead, const TBadLine& c) {
  std::vector<std::string> args;
  for (size_t i = 0; i < lead.size(); ++i) {
    const bool pair = lead[i] != "--headless";
    const auto same = [&](const std::string& arg) { return LongName(arg) == LongName(lead[i]); };
    if (pair && std::find_if(c.args.begin(), c.args.end(), same) != c.args.end()) {
      ++i;
      continue;
    }
    args.push_back(lead[i]);
    if (pair) args.push_back(lead[++i]);
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  TChildProcess p(program, args);
  const std::string shown = c.option + " " + c.value;
  EXPECT_EQ(p.Wait(30), 2) << shown << "\n" << p.Out() << p.Err();
  const std::string& err = p.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << shown << ": " << err;
  EXPECT_NE(err.find(c.option), std::string::npos) << shown << ": " << err;
  EXPECT_NE(err.find(c.value), std::string::npos) << shown << ": " << err;
  EXPECT_EQ(p.Out(), "") << shown;
}

TEST(BadOptions, LoadwrightHeadlessRefusesEveryInvalidValueBeforeStarting) {
  const std::string missingFolder = ::testing::TempDir() + "no-such-folder-" + std::to_string(::getpid());
  const TBadLine cases[] = {
      {{"--server", "nohost"}, "--server", "nohost"},
      {{"--server", "127.0.0.1,300.1.1.1"}, "--server", "300.1.1.1"},
      {{"--server", " , "}, "--server", " , "},
      {{"--source", "127.0.1.1-127.0.0.9"}, "--source", "127.0.1.1-127.0.0.9"},
      {{"--source", "127.0.0.1-127.1.0.1"}, "--source", "127.0.0.1-127.1.0.1"},
      {{"--source", "127.0.1.1,,127.0.1.2"}, "--source", "127.0.1.1,,127.0.1.2"},
      {{"--source", "127.1"}, "--source", "127.1"},
      {{"--source", ""}, "--source", "''"},
      {{"--port", "0"}, "--port", "0"},
      {{"--port", "65536"}, "--port", "65536"},
      {{"--port", "-80"}, "--port", "-80"},
      {{"--port", "80x"}, "--port", "80x", true},
      {{"-c", "0"}, "--connections", "0"},
      {{"-c", "-5"}, "--connections", "-5"},
      {{"-c", "many"}, "--connections", "many", true},
      {{"--connections", "-3"}, "--connections", "-3", true},
      {{"-c", "99999999999"}, "--connections", "99999999999"},
      {{"--login-link", "LoginLink"}, "--login-link", "LoginLink"},
      {{"--login-link", "/Login Link"}, "--login-link", "/Login Link"},
      {{"-d", "0s"}, "--duration", "0s"},
      {{"-d", "soon"}, "--duration", "soon"},
      {{"-d", "20q"}, "--duration", "20q", true},
      {{"-d", ""}, "--duration", "''"},
      {{"--interval", "1x"}, "--interval", "1x"},
      {{"--interval", "0"}, "--interval", "0", true},
      {{"--json", missingFolder + "/report.json"}, "--json", missingFolder + "/report.json"},
      {{"--json", ::testing::TempDir()}, "--json", ::testing::TempDir()},
      {{"--series", missingFolder + "/series.jsonl"}, "--series", missingFolder + "/series.jsonl"},
      {{"--series", "-", "--json", "-"}, "--series", "standard output"},
      {{"--chart", "chart.txt"}, "--chart", "chart.txt"},
      {{"--chart", "-"}, "--chart", "-"},
      {{"--chart", missingFolder + "/chart.png"}, "--chart", missingFolder + "/chart.png"},
      {{"--max-lost", "5x"}, "--max-lost", "5x"},
      {{"--max-lost", "-1"}, "--max-lost", "-1"},
      {{"--max-lost", "%"}, "--max-lost", "%", true},
      {{"--min-connected", "101%"}, "--min-connected", "101%"},
      {{"--min-connected", "1.5"}, "--min-connected", "1.5"},
      {{"--max-p99", "reply"}, "--max-p99", "reply", true},
      {{"--max-p99", "reply="}, "--max-p99", "reply="},
      {{"--max-p99", "reply=0ms"}, "--max-p99", "reply=0ms"},
      {{"--max-p99", "reply=250x"}, "--max-p99", "reply=250x"},
      {{"--max-p99", "latency=1s"}, "--max-p99", "latency=1s"},
      {{"--max-p99", "=1s"}, "--max-p99", "=1s"},
      {{"--max-p99", "connect=1s", "--max-p99", "Reply=1s"}, "--max-p99", "Reply=1s"},
      {{"--shard", "2/2"}, "--shard", "2/2", true},
      {{"--shard", "x"}, "--shard", "x", true},
      {{"--shard", "0/6"}, "--shard", "0/6"},  // more shards than the 5 clients
      {{"--shard-count", "2"}, "--shard-count", "JOB_COMPLETION_INDEX", true},
      {{"--processes", "0"}, "--processes", "0", true},
      {{"--processes", "6"}, "--processes", "6"},
      {{"--processes", "2000", "-c", "5000"}, "--processes", "2000"},
      {{"--processes", "2", "--shard", "0/2"}, "--processes", "2", true},
      {{"--processes", "2", "--chart", "run.png"}, "--chart", "run.png"},
      {{"--frobnicate", "1"}, "--frobnicate", ""},
      {{"--frobnicate"}, "--frobnicate", "", true},
  };
  for (const TBadLine& c : cases) {
    ExpectRefused(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--interval", "100ms", "-d", "1s", "-c", "5"}, c);
    if (c.alone) ExpectRefused(ProgramFolder() + "/loadwright", {"--headless"}, c);
  }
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

TEST(BadOptions, SimulatedServerRefusesEveryInvalidValueBeforeListening) {
  const TBadLine cases[] = {
      {{"--port", "65536"}, "--port", "65536"},
      {{"--address", "127.0.0.1,10.1.2.3"}, "--address", "127.0.0.1,10.1.2.3"},
      {{"--duration", "-3"}, "--duration", "-3"},
      {{"--info-every", "fast"}, "--info-every", "fast"},
      {{"--cancel-after", "inf"}, "--cancel-after", "inf"},
      {{"--delivery", "push"}, "--delivery", "push"},
      {{"--hold", "-1"}, "--hold", "-1"},
      {{"--login-path", "/Login Link"}, "--login-path", "/Login Link"},
      {{"--fault", "meltdown"}, "--fault", "meltdown"},
      {{"--fault-after", "4294967296"}, "--fault-after", "4294967296"},
      {{"--drip-ms", "10001"}, "--drip-ms", "10001"},
      {{"--report-every", "-1"}, "--report-every", "-1"},
      {{"--workers", "257"}, "--workers", "257"},
      {{"--frobnicate"}, "--frobnicate", ""},
  };
  // A free port and a short run, so a value wrongly taken would show as a started server
  // that ends by itself.
  for (const TBadLine& c : cases)
    ExpectRefused(ProgramFolder() + "/vanehub-sim", {"--port", "0", "--duration", "5"}, c);
}

}  // namespace
