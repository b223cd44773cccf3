/*
 * Classifies a response head by its HTTP/1.x status line, or as no HTTP at all.
 */
#include "driver/StatusLine.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

TResponseStatus ReadResponseStatus(std::string_view head) {
  size_t at = 0;
  while (at < head.size() && static_cast<unsigned char>(head[at]) <= 32) ++at;
  const std::string_view line = head.substr(at);
  // "HTTP/1.1 200": the protocol name is case-sensitive, as HTTP defines it.
  constexpr std::string_view kName = "HTTP/1.";
  // The length check guarantees rest holds at least five characters, so rest[0] to rest[4] can be
  // read below.
  if (line.size() < kName.size() + 5 || line.substr(0, kName.size()) != kName) return {};
  const std::string_view rest = line.substr(kName.size());
  if (!IsDigit(rest[0]) || rest[1] != ' ' || !IsDigit(rest[2]) || !IsDigit(rest[3]) || !IsDigit(rest[4])) return {};
  // E.g. "HTTP/1.1 404 Not Found" gives HttpError 404, while "HTTP/1.1 2000" is refused at its
  // sixth character.
  if (rest.size() > 5 && rest[5] != ' ' && rest[5] != '\r' && rest[5] != '\n') return {};
  const uint16_t code = static_cast<uint16_t>((rest[2] - '0') * 100 + (rest[3] - '0') * 10 + (rest[4] - '0'));
  return {code >= 200 && code <= 299 ? TStatusKind::Success : TStatusKind::HttpError, code};
}
