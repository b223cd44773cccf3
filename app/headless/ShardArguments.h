// The command line of one child of --processes: the parent's own, less what the parent keeps
// for itself (--processes, --shard, --shard-count, its report files, --quiet), plus the
// child's shard, its report file and its series on standard output for the parent to read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Every other option goes to each child as it is: each shard rotates over the whole --server
// list, as one process would. An option whose list should be divided among the shards
// instead (source addresses, say) is divided here, the one place a child's line is made.
//
// args are the parent's arguments after the program name. The options dropped are taken in
// both spellings, "--json FILE" and "--json=FILE".
std::vector<std::string> ShardChildArguments(const std::vector<std::string>& args, int64_t index, int64_t count,
                                             const std::string& jsonPath);
