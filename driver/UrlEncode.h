// The value encoding of every query the clients send.
#pragma once
#include <string>
#include <string_view>

// Byte by byte: a blank becomes "+", digits and ASCII letters are copied, every other byte
// (also "-", ".", "_", "~", "*", "/", controls and bytes above 127) becomes "%" and two
// upper-case hexadecimal digits.
std::string UrlEncode(std::string_view text);

// Appends the encoding of text to out.
void AppendUrlEncoded(std::string& out, std::string_view text);
