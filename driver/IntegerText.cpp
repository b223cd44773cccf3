/*
 * Parses a typed integer by hand, in decimal or hexadecimal. The range is checked after each
 * digit, so an overflow raises TConvertError before the int64 can wrap.
 */
#include "driver/IntegerText.h"

#include "driver/DriverErrors.h"

int32_t IntegerValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before any hex prefix, so "-$10" passes 16 through the hex step and returns
  // -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // An empty text, a lone sign, or a prefix with no digits after it raises here.
  if (i >= text.size()) throw TConvertError(text);
  // Hexadecimal spells the bits: $FFFFFFFF is -1, as a 32-bit register reads it.
  const int64_t limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      throw TConvertError(text);
    value = value * base + digit;
    if (value > limit) throw TConvertError(text);
  }
  if (base == 16) value = static_cast<int32_t>(static_cast<uint32_t>(value));
  // A negative decimal may reach 2147483648, and negating it in int64 gives -2147483648, which
  // fits.
  return static_cast<int32_t>(negative ? -value : value);
}
