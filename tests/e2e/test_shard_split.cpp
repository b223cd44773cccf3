// How a load is cut into shards: the clients each shard runs (they add up to the whole), the
// user ids that keep shards apart, the INDEX/COUNT text, and the command line a child of
// --processes gets from its parent.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "app/headless/ShardArguments.h"
#include "app/options/ShardShare.h"

namespace {

TEST(ShardSplit, SharesAddUpToTheTotalAndTheFirstShardsTakeTheRemainder) {
  struct Case {
    int64_t total, count;
    std::vector<int64_t> shares;
  };
  const Case cases[] = {
      {10, 1, {10}},
      {10, 2, {5, 5}},
      {10, 3, {4, 3, 3}},
      {11, 4, {3, 3, 3, 2}},
      {4, 4, {1, 1, 1, 1}},
      {40000, 4, {10000, 10000, 10000, 10000}},
      {50001, 7, {7143, 7143, 7143, 7143, 7143, 7143, 7143}},
      {50003, 7, {7144, 7144, 7143, 7143, 7143, 7143, 7143}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> shares;
    for (int64_t i = 0; i < c.count; ++i) shares.push_back(ShardShare(c.total, TShard{i, c.count}));
    EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), int64_t{0}), c.total) << c.total << "/" << c.count;
    EXPECT_EQ(shares, c.shares) << c.total << "/" << c.count;
  }
}

TEST(ShardSplit, UserIdBasesNeverCollideAcrossShards) {
  EXPECT_EQ(ShardUserBase("jdoe", TShard{0, 4}), "jdoe-s0-");
  EXPECT_EQ(ShardUserBase("jdoe", TShard{12, 13}), "jdoe-s12-");
  // The driver numbers each shard's clients from 1 and on past its share (replacements):
  // shard 1's client 11 and shard 11's client 1 are still two ids.
  std::set<std::string> ids;
  size_t made = 0;
  for (int64_t shard = 0; shard < 12; ++shard)
    for (int n = 1; n <= 120; ++n, ++made) ids.insert(ShardUserBase("jdoe", TShard{shard, 12}) + std::to_string(n));
  EXPECT_EQ(ids.size(), made);
}

TEST(ShardSplit, ReadsIndexSlashCountAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool good;
    int64_t index, count;
  };
  const Case cases[] = {
      {"0/1", true, 0, 1},   {"3/4", true, 3, 4},  {"0/4", true, 0, 4},    {"4/4", false, 0, 0},
      {"-1/4", false, 0, 0}, {"1/0", false, 0, 0}, {"1", false, 0, 0},     {"/4", false, 0, 0},
      {"1/", false, 0, 0},   {"a/4", false, 0, 0}, {"1/4x", false, 0, 0},  {" 1/4", false, 0, 0},
      {"1/4/5", false, 0, 0}, {"", false, 0, 0},   {"99999999999999999999/4", false, 0, 0},
  };
  for (const Case& c : cases) {
    TShard shard{7, 9};
    const auto why = ReadShard(c.text, shard);
    EXPECT_EQ(!why.has_value(), c.good) << c.text;
    if (c.good) {
      EXPECT_EQ(shard.Index, c.index) << c.text;
      EXPECT_EQ(shard.Count, c.count) << c.text;
    } else {
      EXPECT_EQ(shard.Index, 7) << c.text << ": left as it was";
    }
  }
}

TEST(ShardSplit, ChildArgumentsDropWhatTheParentKeepsAndAddTheShard) {
  struct Case {
    std::vector<std::string> parent, child;
  };
  const std::vector<std::string> own = {"--shard", "1/3", "--json", "/tmp/s1.json", "--series", "-", "--quiet"};
  const auto with = [&](std::vector<std::string> v) {
    v.insert(v.end(), own.begin(), own.end());
    return v;
  };
  const Case cases[] = {
      {{"--headless", "--server", "127.0.0.1", "-c", "30", "--processes", "3"},
       with({"--headless", "--server", "127.0.0.1", "-c", "30"})},
      {{"--headless", "--processes=3", "--json", "out.json", "--series=s.jsonl", "--quiet", "--answer"},
       with({"--headless", "--answer"})},
      {{"--processes", "3", "--headless", "--json", "-", "--interval", "200ms", "--max-lost", "5%"},
       with({"--headless", "--interval", "200ms", "--max-lost", "5%"})},
      // --shard-count and --shard would contradict the child's own shard.
      {{"--headless", "--shard-count", "3", "--processes", "3", "--user", "jdoe"},
       with({"--headless", "--user", "jdoe"})},
  };
  for (const Case& c : cases) EXPECT_EQ(ShardChildArguments(c.parent, 1, 3, "/tmp/s1.json"), c.child);
}

}  // namespace
