// One load split into shards, end to end against the simulated server: shard processes that
// take their index from JOB_COMPLETION_INDEX as an Indexed Job's pods do, merged by
// `loadwright merge`, count what one process with the whole load counts; --processes runs
// and merges its shards itself, stops them all, and survives one that is killed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "app/headless/ShardProcesses.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "support/WaitUntil.h"

namespace {

using testsupport::ReadFile;
using testsupport::WaitUntil;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "lw-shards-" + std::to_string(::getpid()) + "-" + name;
}

// Environment variables set for the children started while it lives.
class TScopedEnvironment {
public:
  explicit TScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      names_.push_back(name);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~TScopedEnvironment() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }

private:
  std::vector<std::string> names_;
};

// The processes whose parent is pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(candidate);
  }
  ::closedir(proc);
  return children;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TJson ReadReport(const std::string& path) {
  const std::string text = ReadFile(path);
  std::remove(path.c_str());
  return ParseJson(text);
}

// Info id to count, for the infos that reached every client of both runs' time lines alike:
// those that arrived after both runs had all their first replies and well before their ends.
std::map<std::string, uint64_t> InteriorInfoCounts(const TJson& report, uint64_t from, uint64_t to) {
  std::map<std::string, uint64_t> counts;
  for (const TJson& info : report.at("infos"))
    if (info.at("first_ms").get<uint64_t>() > from && info.at("last_ms").get<uint64_t>() < to)
      counts[info.at("id").dump()] = info.at("count").get<uint64_t>();
  return counts;
}

TEST(ShardRuns, ShardsFromTheIndexedJobsVariableMergeToOneProcessesCounts) {
  TSimServer sim({"--info-every", "0.4"});
  const std::vector<std::string> load = {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "20",
                                         "--user", "jdoe", "-d", "3s", "--interval", "1s", "--quiet"};
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = load;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The whole load in one process and in two shards at the same time, so the server's infos
  // reach both alike.
  const std::string single = TempPath("single.json");
  const std::vector<std::string> shards = {TempPath("shard-0.json"), TempPath("shard-1.json")};
  TChildProcess one(Loadwright(), with({"--json", single}));
  std::vector<std::unique_ptr<TChildProcess>> pods;
  for (size_t i = 0; i < shards.size(); ++i) {
    TScopedEnvironment pod({{"JOB_COMPLETION_INDEX", std::to_string(i)}, {"LOADWRIGHT_SHARD_COUNT", "2"}});
    pods.push_back(std::make_unique<TChildProcess>(Loadwright(), with({"--json", shards[i]})));
  }
  ASSERT_EQ(one.Wait(60), 0) << one.Err();
  for (auto& pod : pods) ASSERT_EQ(pod->Wait(60), 0) << pod->Err();

  const std::string merged = TempPath("merged.json");
  TChildProcess merge(Loadwright(), {"merge", shards[0], shards[1], "--json", merged});
  ASSERT_EQ(merge.Wait(30), 0) << merge.Err();
  EXPECT_NE(merge.Out().find("Merged 2 reports: shards 0, 1 of 2"), std::string::npos) << merge.Out();
  const TJson m = ReadReport(merged);
  const TJson s = ReadReport(single);
  for (const std::string& path : shards) std::remove(path.c_str());

  EXPECT_EQ(m.at("settings").at("connections"), 20);
  EXPECT_EQ(m.at("settings").at("user"), "jdoe");
  for (const char* counter : {"clients", "connects_made", "first_replies"})
    EXPECT_EQ(m.at("counters").at(counter), s.at("counters").at(counter)) << counter;
  EXPECT_EQ(m.at("counters").at("clients"), 20);
  EXPECT_EQ(m.at("errors").at("total"), 0);
  EXPECT_EQ(s.at("errors").at("total"), 0);

  const uint64_t from = std::max(m.at("counters").at("last_first_reply_ms").get<uint64_t>(),
                                 s.at("counters").at("last_first_reply_ms").get<uint64_t>()) + 200;
  const uint64_t to = std::min(m.at("elapsed_ms").get<uint64_t>(), s.at("elapsed_ms").get<uint64_t>()) - 300;
  const auto mergedCounts = InteriorInfoCounts(m, from, to);
  const auto singleCounts = InteriorInfoCounts(s, from, to);
  // Each run's clock starts a few ms apart: an info near an edge can be inside in one only.
  size_t compared = 0;
  for (const auto& [id, count] : singleCounts) {
    if (!mergedCounts.count(id)) continue;
    ++compared;
    EXPECT_EQ(count, 20u) << "info " << id;
    EXPECT_EQ(mergedCounts.at(id), count) << "info " << id;
  }
  EXPECT_GE(compared, 2u) << s.at("infos").dump() << "\n" << m.at("infos").dump();

  // The server saw 40 clients and as many distinct user ids: the shards' never collide with
  // each other (nor with the single run's).
  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 40);
}

TEST(ShardRuns, TheIndexFromTheEnvironmentMustFitTheCount) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> extra;
    std::string named;  // what the one error line names
  };
  const Case cases[] = {
      {{{"JOB_COMPLETION_INDEX", "2"}, {"LOADWRIGHT_SHARD_COUNT", "2"}}, {}, "JOB_COMPLETION_INDEX"},
      {{{"JOB_COMPLETION_INDEX", "one"}, {"LOADWRIGHT_SHARD_COUNT", "2"}}, {}, "'one'"},
      {{{"JOB_COMPLETION_INDEX", "0"}, {"LOADWRIGHT_SHARD_COUNT", "0"}}, {}, "LOADWRIGHT_SHARD_COUNT"},
      {{{"JOB_COMPLETION_INDEX", "0"}}, {}, "LOADWRIGHT_SHARD_COUNT"},
      {{{"JOB_COMPLETION_INDEX", "3"}, {"LOADWRIGHT_SHARD_COUNT", "4"}}, {"--shard-count", "3"}, "below the shard count 3"},
      {{{"JOB_COMPLETION_INDEX", "0"}}, {"--shard-count", "x"}, "--shard-count"},
  };
  for (const Case& c : cases) {
    TScopedEnvironment environment(c.environment);
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "-c", "5", "-d", "1s"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    TChildProcess p(Loadwright(), args);
    EXPECT_EQ(p.Wait(30), 2) << c.named << p.Err();
    EXPECT_NE(p.Err().find(c.named), std::string::npos) << p.Err();
    EXPECT_EQ(p.Out(), "") << c.named;
  }
}

// The first word of each line of a final summary, from its heading on: "Connected:",
// "Errors:", "connect" (a latency row); info lines (their ids differ from run to run) and
// what follows the summary are left out.
std::vector<std::string> SummaryShape(const std::string& out, const std::string& heading) {
  std::vector<std::string> shape;
  std::istringstream in(out.substr(std::min(out.find(heading), out.size())));
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line) && line.rfind("Stopped:", 0) != 0 && line.rfind("Missing", 0) != 0) {
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    shape.push_back(line.substr(0, line.find(' ')));
  }
  return shape;
}

TEST(ShardRuns, ProcessesSummaryHasTheLinesAndNamesOfOneProcesssSummary) {
  TSimServer sim({"--info-every", "0.5"});
  const std::vector<std::string> load = {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "12",
                                         "-d", "1.5s", "--interval", "500ms", "--max-lost", "5"};
  TChildProcess one(Loadwright(), load);
  std::vector<std::string> sharded = load;
  sharded.insert(sharded.end(), {"--processes", "2"});
  TChildProcess two(Loadwright(), sharded);
  ASSERT_EQ(one.Wait(60), 0) << one.Err();
  ASSERT_EQ(two.Wait(60), 0) << two.Err();
  const std::vector<std::string> single = SummaryShape(one.Out(), "=== final (");
  ASSERT_GE(single.size(), 10u) << one.Out();
  EXPECT_EQ(SummaryShape(two.Out(), "=== final, merged ("), single) << two.Out();
  for (const char* words : {"\nErrors: connect refused 0, connect timeout 0, reset 0", "\nClients: 12 established",
                            "\nThreshold --max-lost 5 (at most 5 lost): passed, 0 lost\n"})
    EXPECT_NE(two.Out().find(words), std::string::npos) << words << "\n" << two.Out();
  EXPECT_EQ(two.Out().find("connect_refused"), std::string::npos) << two.Out();
  // The last progress line says what the summary says.
  const std::string err = two.Err();
  const size_t last = err.rfind("s, connected ");
  ASSERT_NE(last, std::string::npos) << err;
  EXPECT_NE(err.find("connected 12/12", last), std::string::npos) << err;
}

// Waits until the parent has started its n shards; their pids.
std::vector<pid_t> ShardsOf(const TChildProcess& parent, size_t n) {
  std::vector<pid_t> shards;
  WaitUntil([&] { return (shards = ChildrenOf(parent.Pid())).size() == n; });
  return shards;
}

TEST(ShardRuns, ProcessesRunsItsShardsAndWritesOneMergedReportAndSeries) {
  TSimServer sim({"--info-every", "0.5"});
  const std::string json = TempPath("processes.json"), series = TempPath("processes.jsonl");
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "21", "-d", "2s",
                                 "--interval", "500ms", "--processes", "2", "--json", json, "--series", series});
  const std::vector<pid_t> shards = ShardsOf(p, 2);
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  for (const pid_t shard : shards) EXPECT_TRUE(Gone(shard)) << shard;
  EXPECT_NE(p.Out().find("Merged 2 reports: shards 0, 1 of 2"), std::string::npos) << p.Out();

  const TJson m = ReadReport(json);
  EXPECT_EQ(m.at("settings").at("connections"), 21);
  EXPECT_EQ(m.at("counters").at("clients"), 21);
  EXPECT_EQ(m.at("counters").at("connects_made"), 21);
  EXPECT_EQ(m.at("counters").at("first_replies"), 21);
  EXPECT_EQ(m.at("shards").at("missing"), TJson::array());
  ASSERT_FALSE(m.at("infos").empty());
  uint64_t infos = 0;
  for (const TJson& info : m.at("infos")) infos += info.at("count").get<uint64_t>();
  EXPECT_EQ(infos, m.at("counters").at("info_count").get<uint64_t>());

  // One line per interval for the whole load; the clients of both shards in the last.
  const std::string lines = ReadFile(series);
  std::remove(series.c_str());
  std::istringstream in(lines);
  std::vector<TJson> parsed;
  for (std::string line; std::getline(in, line);) parsed.push_back(ParseJson(line));
  ASSERT_GE(parsed.size(), 3u) << lines;
  EXPECT_EQ(parsed.back().at("connected"), 21) << lines;
  double infosFromSeries = 0;
  for (const TJson& line : parsed)
    infosFromSeries += line.at("infos_per_s").get<double>() * line.at("interval_ms").get<double>() / 1000.0;
  EXPECT_NEAR(infosFromSeries, static_cast<double>(infos), 1.0) << lines;
}

TEST(ShardRuns, CtrlCStopsEveryShardAndTheMergedReportSaysInterrupted) {
  // Ctrl-C on a terminal reaches the whole process group: the shards may have stopped
  // before the parent sees its own signal, and they have not died for that.
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "the whole group" : "the parent alone");
    TSimServer sim({});
    const std::string json = TempPath("interrupted.json");
    TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "10",
                                   "--interval", "200ms", "--processes", "2", "--json", json});
    const std::vector<pid_t> shards = ShardsOf(p, 2);
    ASSERT_TRUE(p.WaitForOutput("Load test of 10 clients in 2 processes", 20)) << p.Out();
    ::usleep(800 * 1000);  // past the ramp-up
    // The parent's own signal is the one it may see last (here: never); it ends as its
    // shards did.
    if (terminal)
      for (const pid_t shard : shards) ::kill(shard, SIGINT);
    EXPECT_EQ(terminal ? p.Wait(30) : p.Stop(SIGINT, 30), 130) << p.Out() << p.Err();
    for (const pid_t shard : shards) EXPECT_TRUE(Gone(shard)) << shard;
    EXPECT_EQ(p.Err().find("exited with"), std::string::npos) << p.Err();
    const TJson m = ReadReport(json);
    EXPECT_EQ(m.at("stop_reason"), "interrupt");
    EXPECT_EQ(m.at("counters").at("connects_made"), 10);
    EXPECT_EQ(m.at("shards").at("missing"), TJson::array());
  }
}

TEST(ShardRuns, AShardThatDiesIsReportedAndTheParentEndsWithTheOthersReport) {
  TSimServer sim({});
  const std::string json = TempPath("killed.json");
  TChildProcess p(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "10", "-d", "2s",
                                 "--interval", "200ms", "--processes", "2", "--json", json});
  std::vector<pid_t> shards = ShardsOf(p, 2);
  ASSERT_EQ(shards.size(), 2u);
  ::usleep(500 * 1000);
  ::kill(shards[1], SIGKILL);
  // The incomplete merged report: written, and the exit code says it is not the whole load's.
  EXPECT_EQ(p.Wait(60), 3) << p.Out() << p.Err();
  for (const pid_t shard : shards) EXPECT_TRUE(Gone(shard)) << shard;
  EXPECT_NE(p.Err().find("(pid " + std::to_string(shards[1]) + ") was killed by signal 9"), std::string::npos)
      << p.Err();
  const TJson m = ReadReport(json);
  ASSERT_EQ(m.at("shards").at("missing").size(), 1u) << m.at("shards").dump();
  EXPECT_EQ(m.at("counters").at("clients"), 5);
  EXPECT_NE(p.Out().find("Missing shards (no report): " + m.at("shards").at("missing").at(0).dump()),
            std::string::npos)
      << p.Out();
}

}  // namespace

namespace {

std::string ShardReportText(int index, int count, int port) {
  return R"({"version":"0.9.0","stop_reason":"duration","settings":{"server":"127.0.0.1","port":)" +
         std::to_string(port) + R"(,"connections":5,"user":"jdoe-s)" + std::to_string(index) +
         R"(-"},"shard":{"index":)" + std::to_string(index) + R"(,"count":)" + std::to_string(count) +
         R"(,"connections":10,"user":"jdoe"},"elapsed_ms":1000,"thresholds":[],"counters":{"clients":5,)"
         R"("connects_made":5},"errors":{"total":0},"infos":[]})";
}

TEST(ShardRuns, MergeCommandRefusesWhatItCannotMergeAndNamesMissingShards) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;  // one file each; "" for a file that is not there
    int code;
    std::string err;  // a part of the error stream
    bool written;     // the merged report is written
  };
  const Case cases[] = {
      {"whole", {ShardReportText(0, 2, 800), ShardReportText(1, 2, 800)}, 0, "", true},
      {"not json", {ShardReportText(0, 2, 800), "{\"counters\": "}, 2, "is not JSON", false},
      {"no file", {ShardReportText(0, 2, 800), ""}, 2, "cannot read", false},
      {"other port", {ShardReportText(0, 2, 800), ShardReportText(1, 2, 801)}, 2, "port: 800 against 801", false},
      {"a shard twice", {ShardReportText(1, 2, 800), ShardReportText(1, 2, 800)}, 2, "both shard 1", false},
      {"a shard missing", {ShardReportText(0, 3, 800), ShardReportText(2, 3, 800)}, 3, "lacks shards", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"merge"};
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const std::string path = TempPath("merge-input-" + std::to_string(i) + ".json");
      if (!c.texts[i].empty()) std::ofstream(path) << c.texts[i];
      args.push_back(path);
    }
    const std::string merged = TempPath("merge-output.json");
    args.insert(args.end(), {"--json", merged});
    TChildProcess p(Loadwright(), args);
    EXPECT_EQ(p.Wait(30), c.code) << c.name << "\n" << p.Err();
    EXPECT_NE(p.Err().find(c.err), std::string::npos) << c.name << ": " << p.Err();
    const std::string written = ReadFile(merged);
    EXPECT_EQ(!written.empty(), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(ParseJson(written).at("counters").at("clients"), 10) << c.name;
    }
    for (size_t i = 1; i < args.size() - 2; ++i) std::remove(args[i].c_str());
    std::remove(merged.c_str());
  }
}

// Shards that ignore SIGTERM and never report, run in this process with the parent's times
// cut to milliseconds: past the run time and its overrun they are sent SIGTERM, past the
// grace period SIGKILL, and the run ends without a report.
TEST(ShardRuns, ShardsThatOverrunAreStoppedAndThenKilledAfterTheGracePeriod) {
  const std::string script = TempPath("stubborn.sh");
  {
    std::ofstream file(script);
    file << "#!/bin/sh\ntrap '' TERM\nexec sleep 60\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  TProgramOptions options;
  options.Headless = true;
  options.Quiet = true;
  options.Processes = 2;
  options.Duration = std::chrono::milliseconds(100);
  options.Settings.ServerAddresses = "127.0.0.1";
  options.Settings.ConnectionCount = "2";
  TShardTimes times;
  times.Overrun = std::chrono::milliseconds(200);
  times.StopGrace = std::chrono::milliseconds(300);
  times.Program = script;
  std::ostringstream out, err;
  const int code = RunShardProcesses(
      options, {"--headless", "--server", "127.0.0.1", "-c", "2", "-d", "100ms", "--processes", "2", "--quiet"}, out,
      err, times);
  EXPECT_EQ(code, 3) << err.str();
  const std::string said = err.str();
  EXPECT_NE(said.find("the shards overran the run time; stopping them"), std::string::npos) << said;
  for (const char* shard : {"shard 0 (pid ", "shard 1 (pid "}) {
    const size_t at = said.find(shard);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find("did not stop; killing it", at), std::string::npos) << said;
  }
  std::remove(script.c_str());
}

}  // namespace
