/*
 * Parses --shard texts and splits a client total and user ids among shards, all as pure functions
 * of their arguments.
 */
#include "app/options/ShardShare.h"

#include <charconv>

std::optional<std::string> ReadShardNumber(const std::string& text, int64_t min, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // A leading '-' parses, but the value then fails the min test.
  if (text.empty() || result.ec != std::errc() || result.ptr != end || value < min)
    return "expected a whole number from " + std::to_string(min);
  return std::nullopt;
}

std::optional<std::string> ReadShard(const std::string& text, TShard& shard) {
  const std::string expected = "expected INDEX/COUNT with 0 <= INDEX < COUNT, e.g. 0/4";
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return expected;
  // Reading into a local leaves shard unchanged when the text is refused.
  TShard read;
  if (ReadShardNumber(text.substr(0, slash), 0, read.Index) || ReadShardNumber(text.substr(slash + 1), 1, read.Count) ||
      read.Index >= read.Count)
    return expected;
  shard = read;
  return std::nullopt;
}

int64_t ShardShare(int64_t total, const TShard& shard) {
  // For total 10 and Count 4, 10/4 = 2 and 10%4 = 2, so shards 0 and 1 run 3 clients and shards 2
  // and 3 run 2, adding up to 10.
  return total / shard.Count + (shard.Index < total % shard.Count ? 1 : 0);
}

std::string ShardUserBase(const std::string& user, const TShard& shard) {
  return user + "-s" + std::to_string(shard.Index) + "-";
}
