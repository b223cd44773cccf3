// Upper-casing of 8-bit text in the single-byte Western code page the clients use.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Replaces every byte of buf by its upper-case form, in place.
void CharUpperBuff(uint8_t* buf, size_t len);

}  // namespace platform
