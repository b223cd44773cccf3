// Several server processes on one port (--processes): the kernel spreads the connections
// over them, the first process's summary adds up what each saw, and no process outlives the
// first one, whether it is stopped, killed, or one of the others dies on the way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "PlainClient.h"
#include "SimTestSupport.h"
#include "sim/CombinedSummary.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  // Lists each numeric /proc entry whose stat line names pid as its parent; when /proc cannot be
  // opened the loop never starts and the result is empty, which the callers' size checks then
  // report.
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    // Entries such as self or sys are not numbers, so atoi gives 0 and they are skipped.
    if (candidate <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
    const size_t close = text.rfind(')');
    // A process that ended after readdir leaves text empty, so there is no ')' and the entry is
    // skipped.
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // For a line such as "123 (vanehub sim) S 77 ...", the scan starts after ')' and reads state S
    // and parent 77; the entry is kept only when both fields parse and the parent is pid.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) out.push_back(candidate);
  }
  if (proc) ::closedir(proc);
  return out;
}

// Signal 0 only tests for the process: ESRCH means it no longer exists, while a zombie not yet
// reaped still counts as present; any other failure, EPERM included, counts as not gone.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Opens n clients that register with their own user id and read their "OK".
std::vector<std::unique_ptr<PlainClient>> RegisteredClients(uint16_t port, int n) {
  std::vector<std::unique_ptr<PlainClient>> clients;
  // Every request goes out before any answer is read, so all n connections are open at once, each
  // registering under its own uid jdoe1 to jdoen.
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<PlainClient>("127.0.0.1", port));
    ClientModel model;
    model.uid = "jdoe" + std::to_string(i + 1);
    clients.back()->Send(model.RegisterRequest());
  }
  // Answers are read in the order the clients opened; a missing "OK" fails the test, but the
  // clients are still returned and stay connected.
  for (auto& c : clients) EXPECT_EQ(c->Read().body, "OK");
  return clients;
}

TEST(SimProcesses, TwoProcessesOnOnePortHoldEveryClientAndTheSummaryAddsThemUp) {
  TSimServer sim({"--processes", "2", "--delivery", "ok-then-push"});
  // The port line has been read by the time the constructor returns, and the test expects the
  // first process to have exactly one child by then.
  const std::vector<pid_t> others = ChildrenOf(sim.Process().Pid());
  ASSERT_EQ(others.size(), 1u);
  // Many connections give each listener a share, which the by_process check below requires.
  auto clients = RegisteredClients(sim.PortNumber(), 200);
  // Summary sends SIGINT, throws if the server ended badly, and parses the last JSON object it
  // printed.
  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("processes").get<int>(), 2);
  EXPECT_EQ(summary.at("processes_lost").get<int>(), 0);
  EXPECT_EQ(summary.at("clients").get<long long>(), 200);
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 200);
  EXPECT_EQ(summary.at("registrations").at("answered_ok").get<long long>(), 200);
  const TJson& each = summary.at("by_process");
  ASSERT_EQ(each.size(), 2u);
  // dump() shows the whole per-process entry when one of them got no clients.
  for (const TJson& one : each) EXPECT_GT(one.at("clients").get<long long>(), 0) << one.dump();
  // The first process waited for the other before it printed its summary.
  for (pid_t pid : others) EXPECT_TRUE(Gone(pid)) << pid;
}

TEST(SimProcesses, AProcessThatDiesIsReportedAndTheOthersGoOn) {
  // TChildProcess rather than TSimServer: the run is expected to end with a non-zero code, which
  // TSimServer would count as a failure.
  TChildProcess sim(ProgramFolder() + "/vanehub-sim",
                    {"--port", "0", "--report-every", "0", "--processes", "3", "--delivery", "ok-then-push"});
  // The first line of standard output is the port.
  const std::string port = sim.FirstLine();
  ASSERT_FALSE(port.empty()) << sim.Err();
  std::vector<pid_t> others = ChildrenOf(sim.Pid());
  ASSERT_EQ(others.size(), 2u);
  ::kill(others[0], SIGKILL);
  // Gone once the first process has reaped it (a zombie still answers kill).
  ASSERT_TRUE(WaitUntil([&] { return Gone(others[0]); }, std::chrono::seconds(10)));
  // The port still takes clients: the kernel gives them to the listeners that are left.
  auto clients = RegisteredClients(static_cast<uint16_t>(std::stoi(port)), 20);
  // Stop sends SIGINT and waits; the expected exit code is 4, not 0, and the error output must
  // report the killed process as ended early by signal 9.
  EXPECT_EQ(sim.Stop(SIGINT), 4) << sim.Err();
  EXPECT_NE(sim.Err().find("ended early: signal 9"), std::string::npos) << sim.Err();
  std::string out = sim.Out();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing newlines are dropped first so the text after the last '\n' is the final line, the
  // summary; with no '\n' left, rfind gives npos and npos + 1 wraps to 0, taking the whole output.
  const TJson summary = ParseJson(out.substr(out.rfind('\n') + 1));
  EXPECT_EQ(summary.at("processes").get<int>(), 3);
  // processes counts all three started and processes_lost the one killed; clients counts only the
  // 20 that registered after the kill.
  EXPECT_EQ(summary.at("processes_lost").get<int>(), 1);
  EXPECT_EQ(summary.at("clients").get<long long>(), 20);
  EXPECT_TRUE(Gone(others[1]));
}

TEST(SimProcesses, KillingTheFirstProcessTakesTheOthersAlong) {
  TChildProcess sim(ProgramFolder() + "/vanehub-sim", {"--port", "0", "--report-every", "0", "--processes", "2"});
  ASSERT_FALSE(sim.FirstLine().empty()) << sim.Err();
  const std::vector<pid_t> others = ChildrenOf(sim.Pid());
  ASSERT_EQ(others.size(), 1u);
  // SIGKILL gives the first process no handler to run, yet the other one must still vanish within
  // 10 s.
  sim.Stop(SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Gone(others[0]); }, std::chrono::seconds(10))) << others[0];
}

TEST(SimProcesses, SummariesCombineCountsAndInfosById) {
  const auto one = nlohmann::ordered_json::parse(
      R"({"version":"1","elapsed_s":2.5,"connections":{"accepted":3,"open":2,"peak_open":3},"clients":2,)"
      R"("published":2,"infos":[{"id":1,"published_at_s":0.5,"canceled":false,"delivered":2,"acknowledged":2,"answers":1},)"
      R"({"id":2,"published_at_s":1.0,"canceled":true,"delivered":1,"acknowledged":0,"answers":0}]})");
  const auto two = nlohmann::ordered_json::parse(
      R"({"version":"1","elapsed_s":2.4,"connections":{"accepted":5,"open":5,"peak_open":5},"clients":5,)"
      R"("published":1,"infos":[{"id":1,"published_at_s":0.4,"canceled":false,"delivered":5,"acknowledged":4,"answers":0}]})");
  // The second argument is the number of lost processes: processes becomes 2 summaries + 1 = 3,
  // and processes_lost is 1.
  const auto sum = CombineSummaries({one, two}, 1);
  EXPECT_EQ(sum.at("version"), "1");
  // elapsed_s takes the larger of 2.5 and 2.4, while counts add: accepted 3 + 5 = 8, open 2 + 5 =
  // 7, clients 2 + 5 = 7, published 2 + 1 = 3.
  EXPECT_EQ(sum.at("elapsed_s").get<double>(), 2.5);
  EXPECT_EQ(sum.at("connections").at("accepted").get<long long>(), 8);
  EXPECT_EQ(sum.at("connections").at("open").get<long long>(), 7);
  EXPECT_EQ(sum.at("clients").get<long long>(), 7);
  EXPECT_EQ(sum.at("published").get<long long>(), 3);
  EXPECT_EQ(sum.at("processes").get<int>(), 3);
  EXPECT_EQ(sum.at("processes_lost").get<int>(), 1);
  const auto& infos = sum.at("infos");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].at("id").get<int>(), 1);
  // Info 1, present in both, keeps the earlier publish time (0.4 over 0.5) and sums its counts:
  // delivered 2 + 5 = 7, acknowledged 2 + 4 = 6, answers 1 + 0 = 1.
  EXPECT_EQ(infos[0].at("published_at_s").get<double>(), 0.4);
  EXPECT_EQ(infos[0].at("delivered").get<long long>(), 7);
  EXPECT_EQ(infos[0].at("acknowledged").get<long long>(), 6);
  EXPECT_EQ(infos[0].at("answers").get<long long>(), 1);
  // Info 2 appears in one summary only and keeps its fields unchanged.
  EXPECT_EQ(infos[1].at("canceled").get<bool>(), true);
  // by_process holds one entry per summary given, two here; the lost process has none.
  EXPECT_EQ(sum.at("by_process").size(), 2u);
}

TEST(SimProcesses, InfosPublishedUnderTextIdsCombineByTheirTextAfterTheNumberedOnes) {
  const auto one = nlohmann::ordered_json::parse(
      R"({"published":2,"published_via_endpoint":1,"infos":[)"
      R"({"id":1,"published_at_s":0.5,"published_epoch_ms":1797176401500,"canceled":false,"delivered":2,"acknowledged":2,"answers":0},)"
      R"({"id":"g4","published_at_s":0.7,"published_epoch_ms":1797176401700,"canceled":false,"delivered":2,"acknowledged":1,"answers":0}]})");
  const auto two = nlohmann::ordered_json::parse(
      R"({"published":3,"published_via_endpoint":1,"infos":[)"
      R"({"id":1,"published_at_s":0.5,"published_epoch_ms":1797176401490,"canceled":false,"delivered":3,"acknowledged":3,"answers":0},)"
      R"({"id":10,"published_at_s":5.0,"published_epoch_ms":1797176406000,"canceled":false,"delivered":1,"acknowledged":0,"answers":0},)"
      R"({"id":"g4","published_at_s":0.9,"published_epoch_ms":1797176401900,"canceled":false,"delivered":4,"acknowledged":4,"answers":0}]})");
  // No lost processes here; published_via_endpoint adds 1 + 1 = 2.
  const auto sum = CombineSummaries({one, two}, 0);
  EXPECT_EQ(sum.at("published_via_endpoint").get<long long>(), 2);
  const auto& infos = sum.at("infos");
  ASSERT_EQ(infos.size(), 3u) << infos.dump();
  // Numbered infos come first, in numeric order (1, then 10 from the second summary only), and the
  // text ID g4 follows them.
  EXPECT_EQ(infos[0].at("id"), 1);
  EXPECT_EQ(infos[0].at("published_epoch_ms").get<int64_t>(), 1797176401490) << "the earliest";
  EXPECT_EQ(infos[1].at("id"), 10);
  EXPECT_EQ(infos[2].at("id"), "g4");
  // g4 sums delivered 2 + 4 = 6 and keeps the earlier of its two epoch stamps, the one ending 700
  // from the first summary, just as info 1 keeps the one ending 490 from the second.
  EXPECT_EQ(infos[2].at("delivered").get<long long>(), 6);
  EXPECT_EQ(infos[2].at("published_epoch_ms").get<int64_t>(), 1797176401700);
}

}  // namespace
