/*
 * Builds a shard child's argument list from the parent's arguments, keeping their order. It drops
 * the options and flags that the parent keeps for itself and then appends the child's own shard,
 * report path, series on standard output ("-") and quiet flag.
 */
#include "app/headless/ShardArguments.h"

#include <algorithm>
#include <array>

namespace {
// The parent's options with a value that the child must not get.
constexpr std::array<const char*, 5> kParentOptions = {"--processes", "--shard", "--shard-count", "--json",
                                                       "--series"};
// And those without one.
constexpr std::array<const char*, 1> kParentFlags = {"--quiet"};

bool Named(const std::string& arg, const char* option) {
  const std::string name = option;
  // This is a prefix test, so "--json=out" matches "--json" but "--jsonx" does not.
  return arg == name || arg.rfind(name + "=", 0) == 0;
}
}  // namespace

std::vector<std::string> ShardChildArguments(const std::vector<std::string>& args, int64_t index, int64_t count,
                                             const std::string& jsonPath) {
  std::vector<std::string> child;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::any_of(kParentFlags.begin(), kParentFlags.end(), [&](const char* f) { return arg == f; })) continue;
    const auto option = std::find_if(kParentOptions.begin(), kParentOptions.end(), [&](const char* o) { return Named(arg, o); });
    if (option != kParentOptions.end()) {
      // Only the spaced spelling consumes a second argument; if that option is the last argument,
      // the increment simply ends the loop.
      if (arg == *option) ++i;  // the value is the next argument
      continue;
    }
    child.push_back(arg);
  }
  // These are appended after the copied arguments; index 2 of 4 gives "--shard 2/4".
  const std::vector<std::string> own = {"--shard", std::to_string(index) + "/" + std::to_string(count),
                                        "--json", jsonPath, "--series", "-", "--quiet"};
  child.insert(child.end(), own.begin(), own.end());
  return child;
}
