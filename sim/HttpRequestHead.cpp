/*
 * Parses a request head: Content-Length comes from the engine's header reader, the request line
 * splits at its first and last blank so a target with raw blanks stays whole, and header lines are
 * scanned for the first Cookie up to the blank line.
 */
#include "sim/HttpRequestHead.h"

#include <strings.h>

#include <algorithm>

#include "engine/DnLineFramer.h"

namespace {
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Next line without its CR LF (or LF); advances pos past it.
std::string_view NextLine(std::string_view text, size_t& pos) {
  const size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
}  // namespace

HttpRequestHead ParseRequestHead(std::string_view head) {
  HttpRequestHead out;
  out.contentLength = std::max<int64_t>(0, HeadContentLength(std::string(head)));
  size_t pos = 0;
  const std::string_view requestLine = NextLine(head, pos);
  const size_t firstBlank = requestLine.find(' ');
  const size_t lastBlank = requestLine.rfind(' ');
  // Needs a nonempty method and two distinct blanks: "Get /x HTTP/1.1" gives method Get and target
  // /x, "Get  HTTP/1.1" an empty target.
  if (firstBlank == std::string_view::npos || firstBlank == 0 || lastBlank == firstBlank) return out;
  const std::string_view version = requestLine.substr(lastBlank + 1);
  if (!StartsWithNoCase(version, "HTTP/")) return out;
  out.method = std::string(requestLine.substr(0, firstBlank));
  out.target = std::string(requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1));
  const size_t question = out.target.find('?');
  // With no "?" substr(0, npos) keeps the whole target as the path.
  out.path = out.target.substr(0, question);
  if (question != std::string::npos) out.query = out.target.substr(question + 1);
  out.valid = true;

  bool cookieSeen = false;
  while (pos < head.size()) {
    const std::string_view line = NextLine(head, pos);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    // A line without a colon is skipped rather than ending the head.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, colon));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    // The size check makes the prefix test an exact case-insensitive name match, so "Cookie2" is
    // not taken.
    if (!cookieSeen && name.size() == 6 && StartsWithNoCase(name, "cookie")) {
      out.cookie = std::string(value);
      cookieSeen = true;
    }
  }
  return out;
}
