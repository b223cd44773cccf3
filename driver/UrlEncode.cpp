#include "driver/UrlEncode.h"

namespace {
bool IsCopied(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

void AppendUrlEncoded(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (IsCopied(c)) {
      out += ch;
    } else {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, 3);
    }
  }
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  AppendUrlEncoded(out, text);
  return out;
}
