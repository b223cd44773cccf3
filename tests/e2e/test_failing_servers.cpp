// What loadwright reports about a server that fails: each row is a small loopback server
// lying in one way, the console run against it, and what the report must say. A reply is
// what its status line says it is; a connected client is one whose connect completed; a
// client that cannot get a socket is lost with that cause; and the thresholds that cover a
// failure fail the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "support/ChildProcess.h"
#include "support/LyingServer.h"
#include "support/TestFiles.h"

namespace {

using testsupport::HttpAnswer;
using testsupport::ReadFile;
using testsupport::TLyingServer;
using TMode = TLyingServer::TMode;

constexpr int kFailingClients = 20;

struct TFailingRow {
  const char* name;
  TMode mode;
  std::string answer;
  std::vector<std::string> limits;  // thresholds for the run
  int exitCode;
  std::function<void(const TJson& report, const std::string& out)> check;
  int descriptorLimit = 0;  // the child's open-file limit; 0 leaves it alone
  int clients = kFailingClients;
};

// The clients were each answered once with the status and left: lost under its code, never
// an OK or an info, and replaced only at the next top-up (none in a run this short), so the
// server saw one request per client and no storm of them.
std::function<void(const TJson&, const std::string&)> LostToStatus(const char* code) {
  return [code](const TJson& r, const std::string& out) {
    const TJson& c = r.at("counters");
    const TJson& e = r.at("errors");
    EXPECT_EQ(c.at("ok_count"), 0);
    EXPECT_EQ(c.at("info_count"), 0);
    EXPECT_EQ(c.at("sent_count"), kFailingClients);
    EXPECT_EQ(c.at("error_replies"), kFailingClients);
    EXPECT_EQ(e.at("http_status"), TJson({{code, kFailingClients}}));
    EXPECT_EQ(e.at("total"), kFailingClients);
    EXPECT_TRUE(r.at("infos").empty());
    EXPECT_NE(out.find(std::string(", http status 20 (") + code + ": 20)"), std::string::npos) << out;
  };
}

std::vector<TFailingRow> FailingRows() {
  return {
      {"503 with a body", TMode::Answer, HttpAnswer("503 Service Unavailable", "busy"), {"--max-lost", "0"}, 99,
       LostToStatus("503")},
      {"404", TMode::Answer, HttpAnswer("404 Not Found", "no such page"), {"--max-lost", "0"}, 99,
       LostToStatus("404")},
      {"500 whose body is OK", TMode::Answer, HttpAnswer("500 Internal Server Error", "OK"), {"--max-lost", "0"}, 99,
       LostToStatus("500")},
      {"302", TMode::Answer, "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
       {"--max-lost", "0"}, 99, LostToStatus("302")},
      {"no HTTP at all", TMode::Answer, "garbage that is no status line\r\n\r\n", {"--max-lost", "0"}, 99,
       [](const TJson& r, const std::string&) {
         EXPECT_EQ(r.at("counters").at("info_count"), 0);
         EXPECT_EQ(r.at("counters").at("ok_count"), 0);
         EXPECT_EQ(r.at("errors").at("bad_header"), kFailingClients);
         EXPECT_EQ(r.at("errors").at("total"), kFailingClients);
       }},
      // The dialogue reads every line of a 200 as an info, ids or not: counted, but named.
      {"200 with junk", TMode::Answer, HttpAnswer("200 OK", "<html>junk</html>"), {"--max-lost", "0"}, 0,
       [](const TJson& r, const std::string& out) {
         const TJson& c = r.at("counters");
         EXPECT_GT(c.at("info_count").get<long long>(), 0);
         EXPECT_EQ(c.at("unnamed_infos"), c.at("info_count"));
         EXPECT_EQ(r.at("errors").at("total"), 0);
         EXPECT_NE(out.find(" info lines without an ID\n"), std::string::npos) << out;
         EXPECT_EQ(out.find("; 0 info lines without an ID\n"), std::string::npos) << out;
       }},
      // Connects that never complete are not connected clients.
      {"a listener that never accepts", TMode::NeverAccept, "", {"--min-connected", "100%"}, 99,
       [](const TJson& r, const std::string& out) {
         const TJson& c = r.at("counters");
         EXPECT_LE(c.at("clients").get<long long>(), 2);
         EXPECT_EQ(c.at("clients").get<long long>() + c.at("connecting").get<long long>(), kFailingClients);
         EXPECT_TRUE(c.at("established_ms").is_null());
         EXPECT_EQ(c.at("connects_made"), c.at("clients"));
         EXPECT_NE(out.find("never all 20 established"), std::string::npos) << out;
       }},
      // Descriptors run out part-way: the clients without a socket are lost for it, said once.
      {"a low descriptor limit", TMode::Silent, "", {"--max-lost", "0"}, 99,
       [](const TJson& r, const std::string& out) {
         const TJson& c = r.at("counters");
         const long long noSocket = r.at("errors").at("no_socket").get<long long>();
         EXPECT_GT(noSocket, 0);
         EXPECT_GT(c.at("clients").get<long long>(), 0);
         EXPECT_EQ(c.at("clients").get<long long>() + noSocket, 100);
         EXPECT_EQ(r.at("errors").at("total"), noSocket);
       },
       48, 100},
      // The healthy case for contrast: every threshold holds.
      {"a silent but healthy listener", TMode::Silent, "", {"--max-lost", "0", "--min-connected", "100%"}, 0,
       [](const TJson& r, const std::string&) {
         const TJson& c = r.at("counters");
         EXPECT_EQ(c.at("clients"), kFailingClients);
         EXPECT_EQ(c.at("connecting"), 0);
         EXPECT_TRUE(c.at("established_ms").is_number());
         EXPECT_LE(c.at("established_ms").get<long long>(), c.at("ramp_ms").get<long long>());
       }},
  };
}

TEST(FailingServers, EachFailureIsCountedUnderItsCauseAndFailsItsThreshold) {
  for (const TFailingRow& row : FailingRows()) {
    SCOPED_TRACE(row.name);
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker tests memory through a pipe of its own: with every
    // descriptor taken it cannot, and reports sound objects as having no valid type.
    if (row.descriptorLimit > 0) continue;
#endif
    TLyingServer server(row.mode, row.answer);
    const std::string json = ::testing::TempDir() + "loadwright-failing-" + std::to_string(::getpid()) + ".json";
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", std::to_string(server.Port()),
                                     "-c", std::to_string(row.clients), "-d", "1500ms", "--quiet", "--json", json};
    args.insert(args.end(), row.limits.begin(), row.limits.end());
    std::string program = ProgramFolder() + "/loadwright";
    if (row.descriptorLimit > 0) {
      // Both limits, so the program cannot raise its own past it.
      args.insert(args.begin(), {"-c", "ulimit -n " + std::to_string(row.descriptorLimit) + " && exec \"$0\" \"$@\"", program});
      program = "/bin/sh";
    }
    TChildProcess p(program, args);
    EXPECT_EQ(p.Wait(60), row.exitCode) << p.Out() << p.Err();
    const TJson report = ParseJson(ReadFile(json));
    std::remove(json.c_str());
    row.check(report, p.Out());
    for (const TJson& t : report.at("thresholds"))
      EXPECT_EQ(t.at("passed").get<bool>(), row.exitCode == 0) << t.dump();
  }
}

}  // namespace
