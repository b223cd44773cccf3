// The console's time series: one JSON line per interval whose figures add up to the run's
// report, to a file or alone on standard output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/headless/HistogramJson.h"
#include "app/headless/SeriesSum.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testsupport::ReadFile;

std::vector<TJson> Lines(const std::string& text) {
  std::vector<TJson> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(ParseJson(line));  // raises on a line that is not JSON
  return lines;
}

TEST(Series, OneLinePerIntervalAddingUpToTheReport) {
  TSimServer sim({"--fault", "reset"});
  const std::string stem = ::testing::TempDir() + "loadwright-series-" + std::to_string(::getpid());
  TChildProcess p(ProgramFolder() + "/loadwright",
                  {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "5", "-d", "1s", "--interval",
                   "250ms", "--series", stem + ".jsonl", "--json", stem + ".json"});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const std::vector<TJson> lines = Lines(ReadFile(stem + ".jsonl"));
  const TJson report = ParseJson(ReadFile(stem + ".json"));
  std::remove((stem + ".jsonl").c_str());
  std::remove((stem + ".json").c_str());

  ASSERT_GE(lines.size(), 3u);
  long long elapsed = 0, spans = 0, lost = 0, resets = 0;
  uint64_t connects = 0;
  double replies = 0, sent = 0;
  for (const TJson& line : lines) {
    EXPECT_GT(line.at("elapsed_ms").get<long long>(), elapsed) << line;
    elapsed = line.at("elapsed_ms").get<long long>();
    spans += line.at("interval_ms").get<long long>();
    const double seconds = line.at("interval_ms").get<double>() / 1000.0;
    replies += line.at("replies_per_s").get<double>() * seconds;
    sent += line.at("sent_bytes_per_s").get<double>() * seconds;
    EXPECT_GE(line.at("infos_per_s").get<double>(), 0) << line;
    EXPECT_GE(line.at("received_bytes_per_s").get<double>(), 0) << line;
    lost += line.at("lost").at("total").get<long long>();
    resets += line.at("lost").at("reset").get<long long>();
    // The interval's own distributions, percentiles and all.
    const TJson& latency = line.at("latency");
    for (const char* name : {"connect_ms", "first_reply_ms", "reply_ms", "delivery_spread_ms"})
      for (const char* figure : {"p50", "p90", "p99", "p999", "max", "count", "buckets"})
        EXPECT_TRUE(latency.at(name).contains(figure)) << name << " " << figure << " " << line;
    connects += latency.at("connect_ms").at("count").get<uint64_t>();
  }
  // The intervals follow each other from the start to the end of the run.
  EXPECT_EQ(spans, elapsed);
  EXPECT_EQ(lines.back().at("connected"), report.at("counters").at("clients"));
  const TJson& counters = report.at("counters");
  const double replied = counters.at("ok_count").get<double>() + counters.at("info_count").get<double>();
  EXPECT_NEAR(replies, replied, 0.5 + 0.001 * lines.size());
  EXPECT_NEAR(sent, counters.at("sent_bytes").get<double>(), 0.5 + 0.001 * lines.size());
  EXPECT_EQ(lost, report.at("errors").at("total").get<long long>());
  EXPECT_EQ(resets, report.at("errors").at("reset").get<long long>());
  EXPECT_GT(resets, 0);
  // Every client reset is replaced: connects happen all along, and the intervals' add up.
  EXPECT_EQ(connects, report.at("latency").at("connect_ms").at("count").get<uint64_t>());
  EXPECT_EQ(connects, counters.at("connects_made").get<uint64_t>());
}

TEST(Series, ADashPutsTheLinesAloneOnStandardOutput) {
  TSimServer sim({});
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c",
                                                    "3", "-d", "500ms", "--interval", "200ms", "--series", "-"});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  std::vector<TJson> lines;
  ASSERT_NO_THROW(lines = Lines(p.Out())) << p.Out();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().at("connected"), 3);
  EXPECT_NE(p.Err().find("=== final"), std::string::npos) << p.Err();
}

// The shards' lines of one interval made one: counts and rates add up (objects key by key,
// a key one shard lacks taken from the other), times are the longest shard's, and latency
// distributions are merged bucket by bucket, their percentiles and maximum read again.
TEST(Series, ShardLinesOfAnIntervalSumToOneLine) {
  TLatencyHistogram fast, slow, both;
  for (uint64_t us : {100u, 200u, 300u, 400u}) fast.Record(us);
  for (uint64_t us : {50000u, 90000u}) slow.Record(us);
  both.Add(fast);
  both.Add(slow);
  using Json = nlohmann::ordered_json;
  const Json a = {{"elapsed_ms", 2000},
                  {"interval_ms", 1000},
                  {"connected", 10},
                  {"replies_per_s", 1.25},
                  {"lost", {{"reset", 1}}},
                  {"latency", {{"reply_ms", Json(HistogramJson(fast))}}}};
  const Json b = {{"elapsed_ms", 2003},
                  {"interval_ms", 1002},
                  {"connected", 7},
                  {"replies_per_s", 2.5},
                  {"lost", {{"reset", 2}, {"refused", 3}}},
                  {"latency", {{"reply_ms", Json(HistogramJson(slow))}}}};
  const Json sum = SumSeriesLines({a, b});
  EXPECT_EQ(sum.at("elapsed_ms"), 2003);
  EXPECT_EQ(sum.at("interval_ms"), 1002);
  EXPECT_EQ(sum.at("connected"), 17);
  EXPECT_DOUBLE_EQ(sum.at("replies_per_s").get<double>(), 3.75);
  EXPECT_EQ(sum.at("lost").at("reset"), 3);
  EXPECT_EQ(sum.at("lost").at("refused"), 3);
  EXPECT_EQ(nlohmann::json(sum.at("latency").at("reply_ms")), HistogramJson(both)) << sum.dump();
}

}  // namespace
