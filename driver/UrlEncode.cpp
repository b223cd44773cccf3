#include "driver/UrlEncode.h"

#include <array>
#include <cstdint>

namespace {
// What becomes of each byte: copied, a blank's '+', or a %XX escape.
enum : uint8_t { kCopy, kPlus, kEscape };

constexpr std::array<uint8_t, 256> MakeKinds() {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool copied = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    kinds[c] = copied ? kCopy : c == ' ' ? kPlus : kEscape;
  }
  return kinds;
}
constexpr std::array<uint8_t, 256> kKinds = MakeKinds();
}  // namespace

void AppendUrlEncoded(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Every request carries the client's lists through here: runs of copied bytes go in one
  // append each, and only the bytes between them are looked at one by one.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p != end) {
    const auto* run = p;
    while (p != end && kKinds[*p] == kCopy) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    for (; p != end && kKinds[*p] != kCopy; ++p) {
      if (kKinds[*p] == kPlus) {
        out += '+';
      } else {
        const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 0xF]};
        out.append(escape, 3);
      }
    }
  }
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  AppendUrlEncoded(out, text);
  return out;
}
