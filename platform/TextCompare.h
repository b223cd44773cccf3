// Comparison of 8-bit text without regard to case: equality by the single-byte case-folding
// table (CaseFold.h), order by the user's collation (LC_ALL, LC_COLLATE, LANG).
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// The upper-case form of one byte, as CharUpperBuff gives it.
uint8_t UpperByte(uint8_t c);

// True when a and b differ at most in letter case.
bool SameTextNoCase(std::string_view a, std::string_view b);

// Orders case-folded text by the user's collation; ties the collation leaves between texts
// that are not SameTextNoCase are broken by byte value, so 0 means exactly SameTextNoCase.
int CompareTextNoCase(std::string_view a, std::string_view b);

}  // namespace platform
