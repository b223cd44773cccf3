/*
 * Helpers that turn the driver's texts, figures, ids and clock times into JSON values. Texts are
 * re-encoded from Latin-1 to UTF-8. Figures are rounded to 0.001, and non-finite ones become null.
 * Ids and number-like texts become integers only when the whole string parses.
 */
#include "app/headless/JsonValues.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "app/headless/InfoOrder.h"

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 (0xC0|3) then 0xA9
      // (0x80|0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

nlohmann::json RoundedFigure(double value) {
  if (!std::isfinite(value)) return nullptr;
  // For example, 2.71828 gives 2718.28, which rounds to 2718, so the result is 2.718.
  return std::round(value * 1000.0) / 1000.0;
}

namespace {
template <class T>
bool WholeNumber(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // The whole text must be consumed. So "12a" and "" fail, and a value past T's range fails
  // through from_chars' out-of-range error.
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}
}  // namespace

nlohmann::json InfoIdValue(const std::string& id) {
  uint64_t value = 0;
  // "007" would come back as 7: only the canonical spelling becomes a number.
  if (IsNumericInfoId(id) && (id.size() == 1 || id[0] != '0') && WholeNumber(id, value)) return value;
  return Latin1ToUtf8(id);
}

nlohmann::json NumberOrText(const std::string& text) {
  int64_t value = 0;
  // The target is signed, so "-5" becomes a number. from_chars takes no '+', so "+5" stays text.
  if (WholeNumber(text, value)) return value;
  return Latin1ToUtf8(text);
}

std::string IsoUtcText(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(buf) + frac;
}
