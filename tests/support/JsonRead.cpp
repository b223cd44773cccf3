/*
 * Turns a JSON string value back into 8-bit text by copying ASCII bytes and folding each two-byte
 * UTF-8 form of U+0080 to U+00FF into one byte.
 */
#include "support/JsonRead.h"

#include <stdexcept>

std::string Latin1Text(const TJson& value) {
  const std::string utf8 = value.get<std::string>();  // the parser has checked the UTF-8
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      // Example: C3 A9 gives ((0xC3 & 3) << 6) | 0x29 = 0xC0 | 0x29 = 0xE9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      throw std::runtime_error("a character above U+00FF in " + utf8);
    }
  }
  return out;
}
