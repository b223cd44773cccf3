// deploy/'s Indexed Job and image against what the program reads: the manifest's options
// are loadwright's, its shard count is where the program looks for it and agrees with the
// Job's size, and a pod's command line, run here with the index Kubernetes would set, runs
// its shard and writes its report where the manifest says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/options/ShardShare.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

// What the test needs of the manifest, read line by line (it is written plainly: one key or
// one list item per line).
struct TManifest {
  std::map<std::string, std::string> Keys;  // "completionMode" -> "Indexed", first occurrence
  std::vector<std::string> Args;            // the container's args, unquoted
  std::map<std::string, std::string> Env;   // the container's env, name -> value
};

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

TManifest ReadManifest(const std::string& path) {
  TManifest m;
  std::ifstream in(path);
  const std::regex key(R"(^(\s*)([A-Za-z]+):\s*(.*)$)");
  const std::regex item(R"(^\s*-\s+(.*)$)");
  const std::regex envName(R"(^\s*-\s+name:\s*(\S+)\s*$)");
  const std::regex envValue(R"(^\s*value:\s*(.+)$)");
  std::string section, pendingName;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(' ') == std::string::npos || line.find_first_not_of(' ') == line.find('#')) continue;
    std::smatch match;
    if (std::regex_match(line, match, envName) && section == "env") {
      pendingName = match[1];
    } else if (std::regex_match(line, match, envValue) && section == "env" && !pendingName.empty()) {
      m.Env[pendingName] = Unquoted(match[1]);
      pendingName.clear();
    } else if (std::regex_match(line, match, item) && section == "args") {
      m.Args.push_back(Unquoted(match[1]));
    } else if (std::regex_match(line, match, key)) {
      section = match[2];
      if (!m.Keys.count(section)) m.Keys[section] = match[3];
    }
  }
  return m;
}

const std::string kDeploy = std::string(LW_SOURCE_DIR) + "/deploy/";

// PATH with the built programs first, as the image has them in /usr/local/bin, while it lives.
struct TPathWithPrograms {
  TPathWithPrograms() : old(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
    ::setenv("PATH", (ProgramFolder() + ":" + old).c_str(), 1);
  }
  ~TPathWithPrograms() { ::setenv("PATH", old.c_str(), 1); }
  const std::string old;
};

TEST(DeployManifest, TheIndexedJobUsesWhatTheProgramReads) {
  const TManifest m = ReadManifest(kDeploy + "loadwright-job.yaml");
  ASSERT_FALSE(m.Args.empty()) << "no args read";
  EXPECT_EQ(m.Keys.at("completionMode"), "Indexed");
  // Each pod's shard count is the Job's size.
  ASSERT_TRUE(m.Env.count(kShardCountVariable)) << "the manifest sets no " << kShardCountVariable;
  EXPECT_EQ(m.Keys.at("completions"), m.Env.at(kShardCountVariable));
  EXPECT_EQ(m.Keys.at("parallelism"), m.Env.at(kShardCountVariable));

  // Every option is one the program knows; the index is left to the environment.
  TChildProcess help(Loadwright(), {"--help"});
  ASSERT_EQ(help.Wait(30), 0);
  for (const std::string& arg : m.Args) {
    if (arg.rfind("--", 0) != 0) continue;
    const bool known = help.Out().find("  " + arg + " ") != std::string::npos ||  // --server TEXT
                       help.Out().find("," + arg + " ") != std::string::npos;     // -c,--connections N
    EXPECT_TRUE(known) << arg << " is not an option of loadwright";
    EXPECT_NE(arg, "--shard") << "the pod's index comes from " << kShardIndexVariable;
  }
}

TEST(DeployManifest, APodsCommandLineRunsItsShardWithTheIndexKubernetesSets) {
  const TManifest m = ReadManifest(kDeploy + "loadwright-job.yaml");
  TSimServer sim({});
  const std::string results = ::testing::TempDir() + "lw-deploy-" + std::to_string(::getpid()) + "-";
  // The pod's environment: the manifest's, and the index Kubernetes adds.
  std::map<std::string, std::string> env = m.Env;
  env[kShardIndexVariable] = "1";
  // The manifest's load, made small and pointed at the simulated server.
  const std::map<std::string, std::string> local = {
      {"--server", "127.0.0.1"}, {"--port", sim.Port()}, {"--connections", "8"}, {"--duration", "1s"},
      {"--interval", "200ms"}, {"--metrics", "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort(true))}};
  // The image's entry point, with the programs it runs found where the image has them.
  std::vector<std::string> args = {kDeploy + "loadwright-entry.sh"};
  for (size_t i = 0; i < m.Args.size(); ++i) {
    std::string arg = m.Args[i];
    if (i > 0 && local.count(m.Args[i - 1])) arg = local.at(m.Args[i - 1]);
    for (const auto& [name, value] : env)
      for (size_t at; (at = arg.find("$(" + name + ")")) != std::string::npos;) arg.replace(at, name.size() + 3, value);
    if (arg.rfind("/results/", 0) == 0) arg = results + arg.substr(9);
    args.push_back(arg);
  }
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  const TPathWithPrograms path;
  TChildProcess pod("/bin/sh", args);
  const int code = pod.Wait(60);
  for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  ASSERT_EQ(code, 0) << pod.Out() << pod.Err();

  const std::string reportPath = results + "shard-1.json", seriesPath = results + "series-1.jsonl";
  const TJson report = ParseJson(ReadFile(reportPath));
  const std::string series = ReadFile(seriesPath);
  std::remove(reportPath.c_str());
  std::remove(seriesPath.c_str());
  const int64_t count = std::stoll(m.Env.at(kShardCountVariable));
  EXPECT_EQ(report.at("shard").at("index"), 1);
  EXPECT_EQ(report.at("shard").at("count"), count);
  EXPECT_EQ(report.at("settings").at("connections"), 8 / count + (1 < 8 % count ? 1 : 0));
  EXPECT_EQ(report.at("counters").at("connects_made"), report.at("settings").at("connections"));
  EXPECT_FALSE(series.empty());
}

TEST(DeployManifest, TheImageIsDebian12AndRunsTheConsoleAsAnotherUserThanRoot) {
  const std::string dockerfile = ReadFile(kDeploy + "Dockerfile");
  ASSERT_FALSE(dockerfile.empty());
  EXPECT_NE(dockerfile.find("FROM debian:12"), std::string::npos);
  // The chart's library at build and at run time.
  EXPECT_NE(dockerfile.find("qt6-charts-dev"), std::string::npos);
  EXPECT_NE(dockerfile.find("libqt6charts6"), std::string::npos);
  EXPECT_NE(dockerfile.find("COPY deploy/loadwright-entry.sh /usr/local/bin/loadwright-entry"), std::string::npos);
  EXPECT_NE(dockerfile.find(R"(ENTRYPOINT ["/usr/local/bin/loadwright-entry"])"), std::string::npos);
  std::smatch user;
  ASSERT_TRUE(std::regex_search(dockerfile, user, std::regex(R"(\nUSER\s+(\S+))")));
  EXPECT_NE(user[1], "root");
  EXPECT_NE(user[1], "0");
}

// The entry point adds --headless to a load's options, and runs a subcommand as given: merge
// (which --headless in front would turn into an unknown option) and the simulated server.
TEST(DeployManifest, TheEntryPointRunsTheConsoleAndLeavesSubcommandsAlone) {
  const TPathWithPrograms path;
  const std::string entry = kDeploy + "loadwright-entry.sh";
  TChildProcess merge("/bin/sh", {entry, "merge", "--help"});
  EXPECT_EQ(merge.Wait(30), 0) << merge.Err();
  EXPECT_NE(merge.Out().find("merge"), std::string::npos) << merge.Out();
  // Without a server, the console says so: proof that --headless was added.
  TChildProcess console("/bin/sh", {entry, "-c", "5"});
  EXPECT_EQ(console.Wait(30), 2);
  EXPECT_NE(console.Err().find("--server is required with --headless"), std::string::npos) << console.Err();
  TChildProcess sim("/bin/sh", {entry, "vanehub-sim", "--version"});
  EXPECT_EQ(sim.Wait(30), 0) << sim.Err();
  EXPECT_NE(sim.Out().find("vanehub-sim"), std::string::npos) << sim.Out();
}

}  // namespace
