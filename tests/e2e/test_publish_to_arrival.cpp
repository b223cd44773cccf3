// Publish -> arrival, both ways: timed from the server's own stamps, and from the tester's
// own publishes through the simulated server's endpoint; every arrival is measured, a clock
// ahead of ours is counted and said, and a publish that cannot get through fails the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/LyingServer.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

constexpr int kPublishClients = 20;

struct TPublishRun {
  int code = -1;
  std::string out, err;
  TJson report;
};

TPublishRun RunLoadwright(const std::string& port, std::vector<std::string> extra) {
  const std::string json = ::testing::TempDir() + "loadwright-publish-" + std::to_string(::getpid()) + ".json";
  std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", port, "-c", std::to_string(kPublishClients),
                                   "--quiet", "--json", json};
  args.insert(args.end(), extra.begin(), extra.end());
  TChildProcess p(ProgramFolder() + "/loadwright", args);
  TPublishRun run;
  run.code = p.Wait(60);
  run.out = p.Out();
  run.err = p.Err();
  run.report = ParseJson(ReadFile(json));
  std::remove(json.c_str());
  return run;
}

uint64_t ArrivalsIn(const TJson& report) {
  uint64_t arrivals = 0;
  for (const TJson& info : report.at("infos")) arrivals += info.at("count").get<uint64_t>();
  return arrivals;
}

TEST(PublishToArrival, EveryStampedArrivalIsTimedFromTheServersStamp) {
  TSimServer sim({"--info-every", "300ms"});
  // No --min-delivery here: the sim pushes an info to the clients holding a registration, and
  // under a loaded race detector a client still on its way back from the previous info missed
  // one of these 300 ms infos. What is checked is that every arrival is timed from its stamp.
  const TPublishRun run = RunLoadwright(sim.Port(), {"-d", "2500ms", "--stamp-item", "Published"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const TJson summary = sim.Summary();
  const TJson& timed = run.report.at("latency").at("publish_to_arrival_ms");
  ASSERT_GT(ArrivalsIn(run.report), 0u);
  EXPECT_EQ(timed.at("count").get<uint64_t>(), ArrivalsIn(run.report));
  EXPECT_EQ(timed.at("count").get<long long>(), summary.at("delivered").get<long long>());
  EXPECT_EQ(run.report.at("counters").at("early_arrivals"), 0);
  for (const TJson& info : run.report.at("infos")) {
    EXPECT_GT(info.at("published_ms").get<long long>(), 0) << info;
    EXPECT_EQ(info.at("publish_to_arrival_ms").at("count"), info.at("count")) << info;
    EXPECT_GT(info.at("reached").get<int>(), 0) << info;
    EXPECT_LE(info.at("reached").get<int>(), kPublishClients) << info;
  }
  EXPECT_NE(run.out.find("\npublish_to_arrival "), std::string::npos) << run.out;
}

TEST(PublishToArrival, AStampAheadOfOurClockIsCountedAndSaidNeverDropped) {
  const long long future = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count() + 60'000;
  testsupport::TLyingServer server(testsupport::TLyingServer::TMode::Answer,
                                   testsupport::HttpAnswer("200 OK", "ID=1,Info=x,Published=" + std::to_string(future)));
  const TPublishRun run = RunLoadwright(std::to_string(server.Port()), {"-d", "800ms", "--stamp-item", "Published"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const long long early = run.report.at("counters").at("early_arrivals").get<long long>();
  EXPECT_EQ(early, static_cast<long long>(ArrivalsIn(run.report)));
  EXPECT_GT(early, 0);
  EXPECT_EQ(run.report.at("latency").at("publish_to_arrival_ms").at("count"), 0);
  EXPECT_LT(run.report.at("early_arrival_earliest_ms").get<double>(), -50'000);
  EXPECT_NE(run.out.find("arrivals came before their stamp"), std::string::npos) << run.out;
}

TEST(PublishToArrival, ThePublishersInfosReachEveryClientAndEachArrivalIsTimedFromItsPublish) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"ids of its own", {}},
      // The server names the id in its answer; arrivals before the answer wait for it.
      {"ids from the answer", {"--publish-body", "loadwright publish {seq} at {now_ms}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSimServer sim({});
    std::vector<std::string> extra = {"-d", "2s", "--publish", "http://127.0.0.1:" + sim.Port() + "/publish",
                                      "--publish-count", "2", "--publish-every", "500ms", "--min-delivery", "100%"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const TPublishRun run = RunLoadwright(sim.Port(), extra);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const TJson& publishes = run.report.at("publishes");
    EXPECT_EQ(publishes.at("sent"), 2);
    EXPECT_EQ(publishes.at("succeeded"), 2);
    ASSERT_EQ(run.report.at("infos").size(), 2u);
    for (const TJson& info : run.report.at("infos")) {
      EXPECT_EQ(info.at("reached"), kPublishClients) << info;
      EXPECT_EQ(info.at("publish_to_arrival_ms").at("count"), kPublishClients) << info;
    }
    EXPECT_EQ(run.report.at("latency").at("publish_to_arrival_ms").at("count"), 2 * kPublishClients);
    // The publisher's requests are not the clients': one registration each, nothing more.
    EXPECT_EQ(run.report.at("counters").at("connects_made"), kPublishClients);
  }
}

TEST(PublishToArrival, APublishThatCannotGetThroughFailsTheRun) {
  TSimServer sim({});
  testsupport::TLyingServer failing(testsupport::TLyingServer::TMode::Answer,
                                    testsupport::HttpAnswer("500 Internal Server Error", "no"));
  struct Case {
    std::string url;
    const char* cause;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(failing.Port()) + "/publish", "HTTP 500"},
      {"http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/publish", "cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const TPublishRun run = RunLoadwright(sim.Port(), {"-d", "1s", "--publish", c.url, "--publish-after", "0"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_EQ(run.report.at("publishes").at("succeeded"), 0);
    EXPECT_EQ(run.report.at("publishes").at("failed_by").at(c.cause), 1);
    EXPECT_NE(run.err.find("no publish succeeded"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("failed: ") + c.cause), std::string::npos) << run.err;
  }
}

}  // namespace
