/*
 * Reads a number with at most one decimal point and an optional unit, then scales it to
 * milliseconds. Unknown units, non-finite results and anything above a week are rejected.
 */
#include "cli/DurationText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
  size_t i = 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return std::nullopt;
  const double number = std::strtod(text.substr(0, i).c_str(), nullptr);
  const std::string unit = text.substr(i);
  double factor;
  if (unit.empty() || unit == "s")
    factor = 1000;
  else if (unit == "ms")
    factor = 1;
  else if (unit == "m")
    factor = 60000;
  else if (unit == "h")
    factor = 3600000;
  else
    return std::nullopt;
  const double ms = number * factor;
  // A week is more than any load test here; beyond it the figure is surely a typo.
  if (!std::isfinite(ms) || ms > 7.0 * 24 * 3600000) return std::nullopt;
  // Rounded to the nearest millisecond: "1.5s" gives 1500 and "0.4ms" gives 0.
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}
