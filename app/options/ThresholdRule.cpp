#include "app/options/ThresholdRule.h"

#include <charconv>
#include <cmath>
#include <cstdint>

std::optional<std::string> ReadThresholdBound(const std::string& text, TThresholdRule& spec) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  const char* end = number.data() + number.size();
  if (percent) {
    double value = 0;
    const auto r = std::from_chars(number.data(), end, value);
    if (number.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value) || value < 0 || value > 100)
      return "expected a count such as 20 or a percentage from 0% to 100% such as 5%";
    spec.Bound = value;
  } else {
    int64_t value = 0;
    const auto r = std::from_chars(number.data(), end, value);
    if (number.empty() || r.ec != std::errc() || r.ptr != end || value < 0)
      return "expected a count such as 20 or a percentage from 0% to 100% such as 5%";
    spec.Bound = static_cast<double>(value);
  }
  spec.Percent = percent;
  spec.Text = text;
  return std::nullopt;
}
