// Reading the integers the user types (port, connection count).
#pragma once
#include <cstdint>
#include <string>

// The 32-bit value of text: leading blanks allowed, an optional sign, decimal digits or
// hexadecimal after "$" or "0x". Anything else, or a value out of range, raises
// TConvertError naming the text.
int32_t IntegerValue(const std::string& text);
