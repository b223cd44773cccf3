/*
 * Maps FaultKind values to option names by position in one table, back again by linear search, and
 * tells which kinds replace the answer.
 */
#include "sim/FaultKind.h"

#include <array>

namespace {
// The order must follow the enum, since a kind's value is its index.
constexpr std::array<std::string_view, kFaultKindCount> kNames = {
    "none", "reset", "stall", "garbage", "endless-header", "short-body", "drip", "close"};
}

std::string_view FaultKindName(FaultKind kind) { return kNames[static_cast<size_t>(kind)]; }

std::optional<FaultKind> ParseFaultKind(std::string_view text) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<FaultKind>(i);
  return std::nullopt;
}

bool FaultSkipsRequest(FaultKind kind) {
  switch (kind) {
    case FaultKind::Reset:
    case FaultKind::Stall:
    case FaultKind::Garbage:
    case FaultKind::EndlessHeader:
    case FaultKind::ShortBody:
      return true;
    default:
      return false;
  }
}
