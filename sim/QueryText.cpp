/*
 * Decodes query strings into ordered name and value pairs and looks values up by name without
 * regard to case.
 */
#include "sim/QueryText.h"

#include <strings.h>

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The size check comes first, so "UI" does not match "UID" even though strncasecmp would compare
// only the first two characters.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

TQueryValues ParseQuery(std::string_view query) {
  TQueryValues values;
  size_t pos = 0;
  // Splitting happens before decoding, so an encoded "%26" stays inside its value. "a=1&&b" gives
  // (a, 1) and (b, empty), the empty part between the two "&" being skipped.
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(pos, end - pos);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos)
        values.emplace_back(UrlDecode(part), std::string());
      else
        values.emplace_back(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return values;
}

std::string QueryValue(const TQueryValues& values, std::string_view name) {
  for (const auto& [n, v] : values)
    if (SameName(n, name)) return v;
  return {};
}
