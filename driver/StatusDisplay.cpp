/*
 * Builds the window's status texts: counter labels with megabytes, one memo line per info with its
 * times and rates, and the ramp figure. Rounding goes through RoundHalfEven and fractions through
 * GeneralFloatText, so each figure uses the locale's decimal separator and rounds halves to even.
 * InfoLine and RampFigure also update the record they are given.
 */
#include "driver/StatusDisplay.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string MegabytesText(uint32_t bytes, const platform::LocaleFormats& formats) {
  // Hundredths of a megabyte, rounded exactly on the integer: no binary fraction can tip a
  // half the wrong way.
  uint64_t hundredths = bytes / 10000u;
  const uint32_t rest = bytes % 10000u;
  // E.g. 1234567 bytes: 123 hundredths with 4567 left, so "1.23"; 15000 leaves exactly 5000 over
  // an odd 1, so it rounds up to "0.02", while 25000 stays at "0.02".
  if (rest > 5000u || (rest == 5000u && (hundredths & 1u))) ++hundredths;
  char frac[3];
  std::snprintf(frac, sizeof frac, "%02u", static_cast<unsigned>(hundredths % 100u));
  return std::to_string(hundredths / 100u) + formats.decimalSeparator + frac;
}

std::string CounterLabel(const std::string& caption, uint32_t count, uint32_t bytes,
                         const platform::LocaleFormats& formats) {
  return caption + ": " + std::to_string(count) + " - " + std::to_string(bytes) + " bytes = " +
         MegabytesText(bytes, formats) + " MB";
}

int64_t RoundHalfEven(double value) {
  // nearbyint rounds in the current mode; the driver never changes it from to-nearest-even,
  // but a library might, so the mode is set for the call.
  const int old = std::fegetround();
  if (old != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(value);
  if (old != FE_TONEAREST) std::fesetround(old);
  return static_cast<int64_t>(r);
}

std::string GeneralFloatText(double value, const platform::LocaleFormats& formats) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  // 15 significant digits: d.dddddddddddddde+XX
  char buf[40];
  // The digits are gathered without the point and their trailing zeros dropped, e.g. 2500 gives
  // "25" with exponent 3.
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // An exponent of 15 or more, or below -5, switches to E notation: 1.5e-6 becomes "1.5E-6".
  if (exponent >= 15 || exponent < -5) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += formats.decimalSeparator + digits.substr(1);
    return out + "E" + std::to_string(exponent);
  }
  std::string out;
  if (exponent < 0) {
    // A negative exponent puts -exponent-1 zeros after "0": 0.5 has exponent -1 and gives "0.5".
    out = std::string("0") + formats.decimalSeparator + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      // 2500 needs four integer digits but has only "25", so it is padded to "2500".
      out = digits + std::string(intDigits - digits.size(), '0');
    } else {
      out = digits.substr(0, intDigits) + formats.decimalSeparator + digits.substr(intDigits);
    }
  }
  return sign + out;
}

std::string InfoLine(const std::string& id, TInfoListData& info, const platform::LocaleFormats& formats) {
  const int32_t elapsed = static_cast<int32_t>(info.LastTick - info.FirstTick);
  double msPerInfo = 0;
  std::string rate;
  if (info.Count > 0) {
    // E.g. 2500 ms for 5000 infos gives 0.5 ms per info and 2000 per second; with no count or no
    // elapsed time the rate part is left out and msPerInfo prints as "0".
    msPerInfo = static_cast<double>(elapsed) / info.Count;
    if (msPerInfo > 0) {
      const int64_t perSecond = RoundHalfEven(1000.0 / msPerInfo);
      if (perSecond > info.MaxPerSecond) info.MaxPerSecond = perSecond;
      rate = " -> " + std::to_string(perSecond) + " (" + std::to_string(info.MaxPerSecond) + ")" +
             " Infos per seconds";
    }
  }
  // Minutes and seconds round halves to even: 2500 ms gives 2 s, not 3.
  std::string line = id + ": " + info.Info + "(" + std::to_string(RoundHalfEven(elapsed / 60000.0)) + " min -> " +
                     std::to_string(RoundHalfEven(elapsed / 1000.0)) + " s -> " + std::to_string(elapsed) +
                     " ms -> " + GeneralFloatText(msPerInfo, formats) + " ms per Info" + rate + ")";
  if (info.Canceled) line += " -> Canceled";
  return line;
}

uint32_t RampFigure(TDriverCounters& counters, size_t clientCount, uint32_t now,
                    const std::function<int32_t()>& target) {
  // A zero StartTick stands for no run, so the figure is 0.
  if (counters.StartTick == 0) return 0;
  if (counters.RampTime != 0) return counters.RampTime;
  if (static_cast<int64_t>(clientCount) == target()) {
    counters.RampTime = now - counters.StartTick;
    return counters.RampTime;
  }
  return now - counters.StartTick;
}
