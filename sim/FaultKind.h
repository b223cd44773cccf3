// The ways the simulated server can misbehave on purpose, for reliability tests.
#pragma once
#include <optional>
#include <string>
#include <string_view>

enum class FaultKind {
  None,
  Reset,          // the connection is reset (RST) instead of answering
  Stall,          // requests are read and never answered
  Garbage,        // bytes that are no HTTP response, ended by a blank line
  EndlessHeader,  // a status line and header lines that never end
  ShortBody,      // a Content-Length larger than the body, then the connection closes
  Drip,           // the real response, one byte at a time
  Close,          // the real response, then the connection closes
};
inline constexpr int kFaultKindCount = 8;

// The option text of a kind ("none", "reset", "stall", "garbage", "endless-header",
// "short-body", "drip", "close").
std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view text);

// Faults that replace the answer: the request itself is counted but not acted on.
bool FaultSkipsRequest(FaultKind kind);
