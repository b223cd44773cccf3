// One process's part of a load spread over several (--shard, --processes, a Kubernetes
// Indexed Job): which share of the clients it runs and the user ids it gives them, so that
// the shards together play exactly the load one process would, without two clients ever
// sharing a user id.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The environment variable Kubernetes sets in each pod of an Indexed Job (0-based), read
// when --shard is not given.
inline constexpr const char* kShardIndexVariable = "JOB_COMPLETION_INDEX";
// The number of shards when the index comes from the environment and --shard-count is not
// given; the Indexed Job's manifest sets it to its completions.
inline constexpr const char* kShardCountVariable = "LOADWRIGHT_SHARD_COUNT";

struct TShard {
  int64_t Index = 0;  // 0-based
  int64_t Count = 1;
};

// "INDEX/COUNT" with 0 <= INDEX < COUNT; the reason when text is not that.
std::optional<std::string> ReadShard(const std::string& text, TShard& shard);
// A shard count or index as a whole decimal number from min up; the reason when it is not.
std::optional<std::string> ReadShardNumber(const std::string& text, int64_t min, int64_t& value);

// The clients shard runs of total: total / Count each, the first total % Count shards one
// more, so the shares add up to total exactly.
int64_t ShardShare(int64_t total, const TShard& shard);

// The base of the shard's user ids: user + "-s" + INDEX + "-", so the clients of shard 2 with
// the user jdoe are jdoe-s2-1, jdoe-s2-2, ... The driver numbers each shard's clients from 1
// (and on past the share as it replaces lost ones), which is why a prefix and not an offset
// keeps ids apart.
std::string ShardUserBase(const std::string& user, const TShard& shard);
