// The user's locale as date, time and number formats, and a formatter for the classic
// date-time pattern letters (d, m, yy, h, n, s, z, am/pm, "/" and ":" as separators).
#pragma once
#include <string>

#include "platform/Clock.h"

namespace platform {

struct LocaleFormats {
  std::string shortDateFormat;  // e.g. "mm/dd/yy"
  std::string longTimeFormat;   // e.g. "hh:nn:ss"
  char dateSeparator = '/';
  char timeSeparator = ':';
  char decimalSeparator = '.';
  char thousandSeparator = ',';
};

// Read once from the environment's locale (LC_ALL, LC_TIME, LC_NUMERIC, LANG).
const LocaleFormats& CurrentLocaleFormats();

// Builds the formats from strftime-style date and time patterns and the number separators.
LocaleFormats MakeLocaleFormats(const std::string& strftimeDate, const std::string& strftimeTime,
                                char decimalSeparator, char thousandSeparator);

// Formats t with a pattern of the classic letters; an empty pattern means short date, a
// blank and long time, the time left out when t is exactly midnight.
std::string FormatDateTime(const std::string& pattern, const LocalDateTime& t,
                           const LocaleFormats& formats = CurrentLocaleFormats());

}  // namespace platform
