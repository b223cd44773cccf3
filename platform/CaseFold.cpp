#include "platform/CaseFold.h"

namespace platform {

namespace {
uint8_t UpperOf(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  // Latin-1 lower-case letters, except the division sign (0xF7), and 0xFF (y diaeresis).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe ligature
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}
}  // namespace

void CharUpperBuff(uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) buf[i] = UpperOf(buf[i]);
}

}  // namespace platform
