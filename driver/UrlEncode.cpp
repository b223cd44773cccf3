#include "driver/UrlEncode.h"

namespace {
bool IsCopied(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

void AppendUrlEncoded(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Room for the worst case first, trimmed to what was written at the end.
  const size_t start = out.size();
  out.resize(start + 3 * text.size());
  char* w = out.data() + start;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      *w++ = '+';
    } else if (IsCopied(c)) {
      *w++ = ch;
    } else {
      *w++ = '%';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 0xF];
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  AppendUrlEncoded(out, text);
  return out;
}
