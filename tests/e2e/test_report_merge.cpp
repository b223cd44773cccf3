// Shard reports merged into the whole load's report, on JSON objects as the console writes
// them: counts summed past 32 bits, infos combined by id on one time line, latency
// distributions added bucket by bucket, thresholds checked again, and the inputs that make a
// merge meaningless refused with their reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless/ExitCodes.h"
#include "app/headless/HistogramJson.h"
#include "app/headless/ReportMerge.h"

namespace {

using Json = TReportJson;

// One shard's report as JsonReport writes it, with the figures a case varies.
struct TShardFigures {
  // The index and count fill the report's shard object; with the default count of 2, shards 0 and
  // 1 make up the whole load.
  int index = 0, count = 2;
  std::string startedAt = "2026-01-01T00:00:00.000Z";
  // clients also sets first_replies and connects_made (which is clients + 1), and lost sets both
  // errors.total and errors.reset, so one figure moves several sums at once.
  uint64_t connections = 10, clients = 10, infoBytes = 0, lost = 0;
  Json infos = Json::array();
  // A null latency leaves the key out of the report, so most cases merge reports that have no
  // latency at all.
  Json latency;  // null: none
  Json thresholds = Json::array();
};

// settings.user is the shard's own ("jdoe-s0-" for index 0). shard.user "jdoe" and
// shard.connections 20 describe the whole load, and the merged settings are expected to take
// those. ramp_ms is 500 + index, so each shard has a different ramp. The "995" error count is
// index + 1, so two shards sum to 1 + 2 = 3.
Json ShardReport(const TShardFigures& f) {
  Json r;
  r["version"] = "0.9.0";
  r["started_at"] = f.startedAt;
  r["stop_reason"] = "duration";
  r["settings"] = {{"server", "127.0.0.1"}, {"port", 800},         {"connections", f.connections},
                   {"send_answer", true},    {"user", "jdoe-s" + std::to_string(f.index) + "-"},
                   {"duration_ms", 3000}};
  r["shard"] = {{"index", f.index}, {"count", f.count}, {"connections", 20}, {"user", "jdoe"}};
  r["elapsed_ms"] = 3000;
  r["thresholds"] = f.thresholds;
  r["counters"] = {{"clients", f.clients},     {"ramp_ms", 500 + f.index}, {"connects_made", f.clients + 1},
                   {"info_count", 7},          {"info_bytes", f.infoBytes}, {"first_replies", f.clients},
                   {"last_first_reply_ms", 400}};
  r["errors"] = {{"total", f.lost}, {"reset", f.lost}, {"other", 0}, {"other_by_code", {{"995", f.index + 1}}}};
  r["infos"] = f.infos;
  if (!f.latency.is_null()) r["latency"] = f.latency;
  r["status"] = {{"connected", "Connected: 10"}};
  return r;
}

// elapsed_ms is computed as last - first on unsigned values, so callers pass last >= first.
// max_per_second is set equal to count.
Json Info(const Json& id, uint64_t count, uint64_t first, uint64_t last, const std::string& text = "news") {
  return {{"id", id},           {"info", text},       {"count", count},     {"canceled", false},
          {"elapsed_ms", last - first}, {"first_ms", first}, {"last_ms", last}, {"ms_per_info", 1.0},
          {"per_second", 1},    {"max_per_second", count}};
}

// Each input is named "shard-<i>.json". MergeReports returns a reason when it refuses, and that
// reason fails the calling test. Otherwise merged holds the result.
Json Merged(const std::vector<Json>& reports) {
  std::vector<TShardReport> inputs;
  for (size_t i = 0; i < reports.size(); ++i) inputs.push_back({"shard-" + std::to_string(i) + ".json", reports[i]});
  Json merged;
  const auto why = MergeReports(inputs, merged);
  EXPECT_FALSE(why) << *why;
  return merged;
}

TEST(ReportMerge, CountersAndLostClientsAreSummedIn64Bits) {
  TShardFigures a, b;
  b.index = 1;
  // 4000000000 + 4000000000 = 8000000000, which is past 4294967295, so a sum kept in 32 bits would
  // wrap.
  a.infoBytes = b.infoBytes = 4000000000u;  // each near a 32-bit counter's end
  a.lost = 2;
  b.lost = 3;
  b.clients = 9;
  const Json m = Merged({ShardReport(a), ShardReport(b)});
  EXPECT_EQ(m["counters"]["info_bytes"].get<uint64_t>(), 8000000000u);
  // 10 + 9 clients. connects_made is 11 + 10 = 21, and info_count is 7 from each shard.
  EXPECT_EQ(m["counters"]["clients"], 19);
  EXPECT_EQ(m["counters"]["connects_made"], 21);
  EXPECT_EQ(m["counters"]["info_count"], 14);
  EXPECT_EQ(m["counters"]["ramp_ms"], 501);  // the longest shard's
  EXPECT_EQ(m["errors"]["total"], 5);
  EXPECT_EQ(m["errors"]["reset"], 5);
  // Per-code counts are added key by key: shard 0 gives 1 and shard 1 gives 2.
  EXPECT_EQ(m["errors"]["other_by_code"]["995"], 3);
  EXPECT_EQ(m["settings"]["connections"], 20);
  EXPECT_EQ(m["settings"]["user"], "jdoe");
  // Both indices of a count of 2 are present, so none are listed as missing.
  EXPECT_EQ(m["shards"]["indices"], Json({0, 1}));
  EXPECT_EQ(m["shards"]["missing"], Json::array());
  // Per-shard parts are dropped from the merged report: the status strings and the shard object.
  EXPECT_FALSE(m.contains("status"));
  EXPECT_FALSE(m.contains("shard"));
  EXPECT_EQ(MergedReportExitCode(m), kExitPassed);
}

TEST(ReportMerge, InfosAreCombinedByIdOnOneTimeLine) {
  TShardFigures a, b;
  b.index = 1;
  // Every time in b's report is shifted by +1500 ms to land on a's time line.
  b.startedAt = "2026-01-01T00:00:01.500Z";  // 1500 ms after a
  a.infos = {Info(1, 10, 2000, 5000, "old"), Info(2, 10, 100, 200)};
  b.infos = {Info(1, 10, 100, 4000, "new"), Info("alarm", 3, 0, 10), Info(10, 1, 50, 50)};
  const Json m = Merged({ShardReport(a), ShardReport(b)});
  EXPECT_EQ(m["started_at"], "2026-01-01T00:00:00.000Z");
  // b's 3000 ms run ends at 1500 + 3000 = 4500 on a's time line, later than a's own end at 3000.
  EXPECT_EQ(m["elapsed_ms"], 4500);
  // b's 400 ms plus the 1500 ms offset.
  EXPECT_EQ(m["counters"]["last_first_reply_ms"], 1900);
  struct Expected {
    Json id;
    uint64_t count, first, last;
    std::string text;
  };
  // By number, then text ids; each arrival on a's time line (b's plus 1500 ms).
  const Expected expected[] = {
      {1, 20, 1600, 5500, "new"},  // the latest arrival was b's
      {2, 10, 100, 200, "news"},
      {10, 1, 1550, 1550, "news"},
      {"alarm", 3, 1500, 1510, "news"},
  };
  // Id 1 merges a's 2000..5000 with b's shifted 1600..5500, giving count 20, first 1600 and last
  // 5500. The text comes from whichever shard had the later last arrival.
  ASSERT_EQ(m["infos"].size(), std::size(expected)) << m["infos"].dump();
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& info = m["infos"][i];
    const Expected& e = expected[i];
    EXPECT_EQ(info["id"], e.id) << i;
    EXPECT_EQ(info["count"], e.count) << i;
    EXPECT_EQ(info["first_ms"], e.first) << i;
    EXPECT_EQ(info["last_ms"], e.last) << i;
    EXPECT_EQ(info["elapsed_ms"], e.last - e.first) << i;
    EXPECT_EQ(info["info"], e.text) << i;
  }
  // Computed as (5500 - 1600) / 20 over the merged span and count.
  EXPECT_EQ(m["infos"][0]["ms_per_info"].get<double>(), 195.0);  // 3900 ms / 20
  EXPECT_EQ(m["infos"][0]["per_second"], 5);
  EXPECT_EQ(m["infos"][0]["max_per_second"], 10);  // the highest any shard showed
}

TEST(ReportMerge, LatencyDistributionsAddUpBucketByBucket) {
  TLatencyHistogram a, b, both, spreadA, spreadB, spreadBoth;
  // Values are recorded in microseconds and reported in milliseconds, so 2500000 shows as a max of
  // 2500. connect_ms counts 5 + 3 = 8.
  for (uint64_t v : {5u, 90u, 1500u, 40000u, 40001u}) {
    a.Record(v);
    both.Record(v);
  }
  for (uint64_t v : {90u, 700u, 2500000u}) {
    b.Record(v);
    both.Record(v);
  }
  spreadA.Record(1200);
  spreadB.Record(3400);
  // The expected merged spread is built with Add, so the test compares against what the histogram
  // itself gives when combining.
  spreadBoth.Add(spreadA);
  spreadBoth.Add(spreadB);
  TShardFigures fa, fb;
  fb.index = 1;
  fa.latency = {{"connect_ms", HistogramJson(a)}, {"first_reply_ms", HistogramJson(b)}};
  fb.latency = {{"connect_ms", HistogramJson(b)}};
  // Both shards report info id 1, so their delivery_spread_ms distributions are merged together.
  Json ia = Info(1, 1, 0, 0), ib = Info(1, 1, 0, 0);
  ia["delivery_spread_ms"] = HistogramJson(spreadA);
  ib["delivery_spread_ms"] = HistogramJson(spreadB);
  fa.infos = {ia};
  fb.infos = {ib};
  const Json m = Merged({ShardReport(fa), ShardReport(fb)});
  EXPECT_EQ(m["latency"]["connect_ms"], Json(HistogramJson(both)));
  // A distribution present in only one shard passes through unchanged.
  EXPECT_EQ(m["latency"]["first_reply_ms"], Json(HistogramJson(b)));  // in one shard only
  EXPECT_EQ(m["infos"][0]["delivery_spread_ms"], Json(HistogramJson(spreadBoth)));
  EXPECT_EQ(m["latency"]["connect_ms"]["max"].get<double>(), 2500.0);
  EXPECT_EQ(m["latency"]["connect_ms"]["count"], 8);
}

TEST(ReportMerge, ThresholdsAreCheckedAgainOnTheWholeLoad) {
  const Json maxLost = {{"option", "--max-lost"}, {"limit", "1"}, {"measure", "lost"},
                        {"bound", 1},             {"actual", 1},  {"passed", true}};
  const Json minConnected = {{"option", "--min-connected"}, {"limit", "90%"}, {"measure", "connected"},
                             {"bound", 9},                  {"actual", 9},    {"passed", true}};
  TShardFigures a, b;
  b.index = 1;
  // Each shard sees 1 lost, but the whole load sees 1 + 1 = 2. Against the limit of 1, the first
  // threshold fails.
  a.lost = b.lost = 1;     // each shard within its limit of 1, the whole load not
  a.clients = b.clients = 9;  // 18 of 20: 90% holds
  a.thresholds = b.thresholds = {maxLost, minConnected};
  const Json m = Merged({ShardReport(a), ShardReport(b)});
  ASSERT_EQ(m["thresholds"].size(), 2u);
  // actual and bound are recomputed from the merged figures: lost is 2, and 90% of the 20
  // connections gives a bound of 18.
  EXPECT_EQ(m["thresholds"][0]["actual"].get<double>(), 2);
  EXPECT_FALSE(m["thresholds"][0]["passed"].get<bool>());
  EXPECT_EQ(m["thresholds"][1]["bound"].get<double>(), 18);
  EXPECT_TRUE(m["thresholds"][1]["passed"].get<bool>());
  EXPECT_EQ(MergedReportExitCode(m), kExitThreshold);
}

TEST(ReportMerge, MissingShardsAreNamed) {
  TShardFigures a, c;
  // With a count of 3 and only shards 0 and 2 present, shard 1 is missing.
  a.count = c.count = 3;
  c.index = 2;
  const Json m = Merged({ShardReport(a), ShardReport(c)});
  EXPECT_EQ(MissingShards(m), std::vector<int64_t>{1});
}

// Each case merges the unchanged shard 0 report, as "a.json", with a second report. The case
// expects a refusal whose reason contains its fragment.
TEST(ReportMerge, ReportsThatCannotBeMergedAreRefusedWithTheReason) {
  TShardFigures a, b;
  b.index = 1;
  const Json good = ShardReport(a);
  // Starts from a valid shard 1 report, so each case differs from a mergeable pair in only the one
  // change applied.
  const auto changed = [&](auto change) {
    Json r = ShardReport(b);
    change(r);
    return r;
  };
  struct Case {
    std::string name;
    Json second;
    std::string why;  // a part of the reason
  };
  const Case cases[] = {
      {"not a report", Json::array(), "not a loadwright report"},
      {"other port", changed([](Json& r) { r["settings"]["port"] = 801; }), "port: 800 against 801"},
      {"other duration", changed([](Json& r) { r["settings"]["duration_ms"] = 5000; }), "duration_ms"},
      {"same shard", ShardReport(a), "are both shard 0"},
      {"other count", changed([](Json& r) { r["shard"]["count"] = 3; }), "another load"},
      {"other base user", changed([](Json& r) { r["shard"]["user"] = "alice"; }), "user"},
      {"not a shard", changed([](Json& r) { r.erase("shard"); }), "the other not"},
      {"other thresholds",
       changed([](Json& r) { r["thresholds"] = Json::array({{{"option", "--max-lost"}, {"limit", "1"}}}); }),
       "other thresholds"},
      {"negative count", changed([](Json& r) { r["counters"]["clients"] = -1; }), "counters.clients"},
      {"bad distribution",
       changed([](Json& r) { r["latency"] = {{"connect_ms", {{"max", 1}, {"buckets", {{99999, 1}}}}}}; }),
       "latency.connect_ms"},
      {"info without arrivals", changed([](Json& r) { r["infos"] = Json::array({{{"id", 1}, {"count", 1}}}); }),
       "first_ms"},
  };
  for (const Case& c : cases) {
    Json merged;
    // The good report always comes first, which fixes the order of values in reasons such as "800
    // against 801".
    const auto why = MergeReports({{"a.json", good}, {"b.json", c.second}}, merged);
    ASSERT_TRUE(why) << c.name;
    EXPECT_NE(why->find(c.why), std::string::npos) << c.name << ": " << *why;
  }
}

}  // namespace
