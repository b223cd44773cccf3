/*
 * Reads a decimal count of bytes, optionally followed by a binary unit, and refuses any size above
 * 1 TiB.
 */
#include "app/options/ByteSizeText.h"

#include <cctype>

std::optional<uint64_t> ParseByteSize(const std::string& text) {
  constexpr uint64_t kMost = uint64_t{1} << 40;
  size_t i = 0;
  uint64_t number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    // The bound is checked after every digit, so the running number stops just above 2^40 and
    // never overflows.
    if (number > kMost) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  const std::string unit = text.substr(i);
  unsigned shift;
  if (unit.empty())
    shift = 0;
  else if (unit == "K" || unit == "k" || unit == "KiB")
    shift = 10;
  else if (unit == "M" || unit == "MiB")
    shift = 20;
  else if (unit == "G" || unit == "GiB")
    shift = 30;
  else
    return std::nullopt;
  // "512M": 512 is at most 2^40 >> 20, so the result is 512 << 20 bytes; "2048G" is refused here.
  if (number > (kMost >> shift)) return std::nullopt;
  return number << shift;
}
