// Shaped runs against the simulated server: churned clients are closed and replaced without
// being counted lost, and stages move the number of clients and end the run. Rate accuracy
// is the benchmark's business (bench/load/ramp_rate.sh); these check what is counted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/ChildProcess.h"
#include "support/JsonRead.h"
#include "support/TestFiles.h"

namespace {

std::string ShapeReportPath(const std::string& name) {
  return ::testing::TempDir() + "lw-shape-" + std::to_string(::getpid()) + "-" + name;
}

TJson RunShaped(const TSimServer& sim, std::vector<std::string> shape, const std::string& name, std::string* out = nullptr) {
  const std::string json = ShapeReportPath(name);
  std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "--json", json,
                                   "--interval", "500ms"};
  args.insert(args.end(), shape.begin(), shape.end());
  TChildProcess p(Loadwright(), args);
  EXPECT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  if (out) *out = p.Out();
  const std::string text = testsupport::ReadFile(json);
  std::remove(json.c_str());
  return ParseJson(text);
}

TEST(LoadShapeRuns, ChurnedClientsAreReplacedAndCountedApartFromTheLost) {
  // The server holds every registration, so a client closed by the run is never one that
  // finished its dialogue.
  TSimServer sim({"--hold", "60s"});
  std::string out;
  const TJson r = RunShaped(sim, {"-c", "20", "--churn", "20/s", "-d", "2s"}, "churn.json", &out);
  const TJson& c = r.at("counters");
  const uint64_t churned = c.at("churned").get<uint64_t>();
  EXPECT_GT(churned, 5u) << c.dump();
  EXPECT_EQ(r.at("errors").at("total"), 0) << r.at("errors").dump();
  // Every churned client was replaced at once: the connects add up to the 20 and one per
  // churned client, those still connecting at the end included...
  EXPECT_EQ(c.at("connects_made").get<uint64_t>() + c.at("connecting").get<uint64_t>(), 20 + churned) << c.dump();
  // ...and the clients there are the 20 asked for (those closing are neither).
  EXPECT_EQ(c.at("clients").get<uint64_t>() + c.at("connecting").get<uint64_t>(), 20u) << c.dump();
  EXPECT_EQ(r.at("settings").at("churn"), "20/s");
  EXPECT_NE(out.find("; " + std::to_string(churned) + " churned\n"), std::string::npos) << out;
}

TEST(LoadShapeRuns, StagesMoveTheTargetAndEndTheRun) {
  TSimServer sim({"--hold", "60s"});
  std::string out;
  // Up to 20, then down to 5; no -d: the run is the stages' 1.5 s.
  const TJson r = RunShaped(sim, {"--stages", "0.5s:20,0.5s:20,0.5s:5"}, "stages.json", &out);
  const TJson& c = r.at("counters");
  EXPECT_EQ(r.at("stop_reason"), "duration");
  EXPECT_GE(r.at("elapsed_ms").get<uint64_t>(), 1500u);
  EXPECT_LT(r.at("elapsed_ms").get<uint64_t>(), 3000u);
  EXPECT_EQ(r.at("settings").at("connections"), 20);  // the peak
  EXPECT_EQ(c.at("target"), 5);
  EXPECT_EQ(c.at("clients").get<uint64_t>() + c.at("connecting").get<uint64_t>(), 5u) << c.dump();
  EXPECT_EQ(c.at("connects_made"), 20);  // nothing was replaced: closing is no loss
  EXPECT_EQ(r.at("errors").at("total"), 0) << r.at("errors").dump();
  EXPECT_EQ(c.at("churned"), 0);
  // All 20 of the peak were there at once.
  EXPECT_TRUE(c.at("established_ms").is_number()) << c.dump();
}

TEST(LoadShapeRuns, ARampRateOpensTheClientsOverTime) {
  TSimServer sim({"--hold", "60s"});
  // 40 clients at 40/s: about a second to open them, never all at once.
  const TJson r = RunShaped(sim, {"-c", "40", "--ramp-rate", "40/s", "-d", "2s", "--tick", "500ms"}, "rate.json");
  const TJson& c = r.at("counters");
  EXPECT_EQ(c.at("clients"), 40) << c.dump();
  ASSERT_TRUE(c.at("established_ms").is_number()) << c.dump();
  EXPECT_GE(c.at("established_ms").get<uint64_t>(), 900u) << c.dump();
  EXPECT_EQ(r.at("settings").at("tick_ms"), 500);
  EXPECT_EQ(r.at("settings").at("ramp_rate"), "40/s");
}

}  // namespace
