/*
 * Builds a client's user id from the run's base and the client's number, either as plain text or
 * in its query encoding. UserIdText makes a fresh string through AppendUserId, and both appenders
 * write the digits through WriteDecimal into a stack buffer, so no temporary string is made for
 * the number.
 */
#include "driver/UserIdText.h"

#include <charconv>

#include "driver/UrlEncode.h"

namespace {
// The decimal digits of number in buffer; returns how many.
size_t WriteDecimal(char (&buffer)[20], uint64_t number) {
  // Twenty characters hold the largest uint64_t (20 digits), so to_chars always fits; ptr minus
  // buffer is the count, e.g. 17 gives "17" and 2.
  return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, number).ptr - buffer);
}
}  // namespace

std::string UserIdText(std::string_view base, uint64_t number) {
  std::string text;
  // Base plus the longest number's 20 digits, so the append never reallocates.
  text.reserve(base.size() + 20);
  AppendUserId(text, base, number);
  return text;
}

void AppendUserId(std::string& out, std::string_view base, uint64_t number) {
  char digits[20];
  out.append(base).append(digits, WriteDecimal(digits, number));
}

// Only the base passes through the encoder: UrlEncode copies digits unchanged, so the raw digits
// equal their encoding.
void AppendUserIdUrlEncoded(std::string& out, std::string_view base, uint64_t number) {
  AppendUrlEncoded(out, base);
  char digits[20];
  out.append(digits, WriteDecimal(digits, number));
}
