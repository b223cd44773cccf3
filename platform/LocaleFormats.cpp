/*
 * Turns the locale's strftime date and time formats into letter patterns (dd, mm, yyyy, hh, nn,
 * ss, AMPM) and expands such patterns for a LocalDateTime. CurrentLocaleFormats reads the locale
 * once, and MakeLocaleFormats translates what it reads. Each pattern has its separator rewritten
 * as '/' or ':', and Expand writes the format's own separators back for those characters.
 * FormatDateTime expands the given pattern, or with an empty pattern the short date followed by
 * the long time.
 */
#include "platform/LocaleFormats.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

// For example, "%d.%m.%Y" becomes "dd.mm.yyyy". An E, O or - modifier is dropped, so "%Ey" gives
// "yy". A trailing '%' is copied as it stands, and a modifier at the very end drops both
// characters. Unlisted conversions produce nothing.
std::string TranslateStrftime(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char c = in[++i];
    if (c == 'E' || c == 'O' || c == '-') {  // modifiers: use the plain conversion
      if (i + 1 == in.size()) break;
      c = in[++i];
    }
    switch (c) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "mm"; break;
      case 'y': out += "yy"; break;
      case 'Y': out += "yyyy"; break;
      case 'H': out += "hh"; break;
      case 'k': out += "h"; break;
      case 'I': out += "hh"; break;
      case 'l': out += "h"; break;
      case 'M': out += "nn"; break;
      case 'S': out += "ss"; break;
      case 'p': out += "AMPM"; break;
      case 'D': out += "mm/dd/yy"; break;
      case 'T': out += "hh:nn:ss"; break;
      case 'R': out += "hh:nn"; break;
      case 'r': out += "hh:nn:ss AMPM"; break;
      case '%': out += '%'; break;
      default: break;  // names of days and months are not used by the clients
    }
  }
  return out;
}

// Returns the first character that is neither a letter nor a space; "dd.mm.yyyy" gives '.'. A
// pattern made only of letters and spaces gives the fallback.
char FirstSeparator(const std::string& pattern, char fallback) {
  for (char c : pattern)
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != ' ') return c;
  return fallback;
}

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Pads on the left with zeros, so Padded(7, 3) gives "007"; wider numbers are left as they are.
std::string Padded(int v, size_t width) {
  std::string s = std::to_string(v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

// Only s is lowered, so word must be written in lower case.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t k = 0; word[k]; ++k) {
    if (pos + k >= s.size()) return false;
    if (std::tolower(static_cast<unsigned char>(s[pos + k])) != word[k]) return false;
  }
  return true;
}

// Counts consecutive copies of the letter at pos, ignoring case; pos must be inside s.
size_t RunLength(const std::string& s, size_t pos) {
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[pos])));
  size_t n = 0;
  while (pos + n < s.size() && std::tolower(static_cast<unsigned char>(s[pos + n])) == c) ++n;
  return n;
}

// A marker anywhere in the pattern switches every hour in it to 12-hour form, even hours that come
// before the marker.
bool PatternUsesAmPm(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i)
    if (StartsWithNoCase(p, i, "ampm") || StartsWithNoCase(p, i, "am/pm") || StartsWithNoCase(p, i, "a/p"))
      return true;
  return false;
}

std::string Expand(const std::string& p, const LocalDateTime& t, const LocaleFormats& f, int depth);

// Adds the time only when some part of it is nonzero, so exactly midnight prints the date alone.
std::string ExpandDefault(const LocalDateTime& t, const LocaleFormats& f, int depth) {
  std::string out = Expand(f.shortDateFormat, t, f, depth + 1);
  if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0)
    out += " " + Expand(f.longTimeFormat, t, f, depth + 1);
  return out;
}

std::string Expand(const std::string& p, const LocalDateTime& t, const LocaleFormats& f, int depth) {
  // The default formats may themselves contain 'c', which calls back through ExpandDefault, so
  // nesting deeper than two levels yields nothing.
  if (depth > 2) return {};
  const bool twelveHour = PatternUsesAmPm(p);
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Quoted text is copied without its quotes, and an unclosed quote runs to the end. With hour
    // 9, "'at' hh" gives "at 09".
    if (c == '"' || c == '\'') {
      const size_t end = p.find(c, i + 1);
      const size_t stop = end == std::string::npos ? p.size() : end;
      out.append(p, i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    // The AM/PM markers are tested before letter runs; otherwise the 'm' in "am/pm" would be read
    // as a month.
    if (StartsWithNoCase(p, i, "ampm")) {
      out += t.hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    if (StartsWithNoCase(p, i, "am/pm")) {
      out += t.hour < 12 ? "am" : "pm";
      i += 5;
      continue;
    }
    if (StartsWithNoCase(p, i, "a/p")) {
      out += t.hour < 12 ? "a" : "p";
      i += 3;
      continue;
    }
    const size_t run = RunLength(p, i);
    switch (lc) {
      case 'c': out += ExpandDefault(t, f, depth); i += 1; continue;
      case 'd': out += run >= 2 ? TwoDigits(t.day) : std::to_string(t.day); i += std::min<size_t>(run, 2); continue;
      case 'm': out += run >= 2 ? TwoDigits(t.month) : std::to_string(t.month); i += std::min<size_t>(run, 2); continue;
      case 'y':
        // One or two letters give a two-digit year and three or more give four digits. For 2024,
        // "yy" gives "24" and "yyyy" gives "2024".
        out += run >= 3 ? Padded(t.year, 4) : TwoDigits(t.year % 100);
        i += run >= 3 ? std::min<size_t>(run, 4) : std::min<size_t>(run, 2);
        continue;
      case 'h': {
        int h = t.hour;
        // Maps 0 to 12 and 13 to 1.
        if (twelveHour) { h %= 12; if (h == 0) h = 12; }
        out += run >= 2 ? TwoDigits(h) : std::to_string(h);
        i += std::min<size_t>(run, 2);
        continue;
      }
      // Minutes use 'n' because 'm' already means the month.
      case 'n': out += run >= 2 ? TwoDigits(t.minute) : std::to_string(t.minute); i += std::min<size_t>(run, 2); continue;
      case 's': out += run >= 2 ? TwoDigits(t.second) : std::to_string(t.second); i += std::min<size_t>(run, 2); continue;
      // Three or more letters give three padded digits and consume three letters; otherwise each
      // 'z' consumes one letter.
      case 'z': out += run >= 3 ? Padded(t.millisecond, 3) : std::to_string(t.millisecond); i += run >= 3 ? 3 : 1; continue;
      case '/': out += f.dateSeparator; i += 1; continue;
      case ':': out += f.timeSeparator; i += 1; continue;
      default: out += c; i += 1; continue;
    }
  }
  return out;
}

// Checks LC_ALL, then the category's own variable, then LANG, skipping empty values, and falls
// back to "C".
std::string LocaleName(const char* category) {
  for (const char* var : {"LC_ALL", category, "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

}  // namespace

LocaleFormats MakeLocaleFormats(const std::string& strftimeDate, const std::string& strftimeTime,
                                char decimalSeparator, char thousandSeparator) {
  LocaleFormats f;
  f.shortDateFormat = TranslateStrftime(strftimeDate);
  f.longTimeFormat = TranslateStrftime(strftimeTime);
  // With "%d.%m.%Y" the separator is '.', and the stored pattern becomes "dd/mm/yyyy".
  f.dateSeparator = FirstSeparator(f.shortDateFormat, '/');
  f.timeSeparator = FirstSeparator(f.longTimeFormat, ':');
  // Separators are written through the separator letters, so the patterns use them.
  for (char& c : f.shortDateFormat)
    if (c == f.dateSeparator) c = '/';
  for (char& c : f.longTimeFormat)
    if (c == f.timeSeparator) c = ':';
  // A zero decimal separator becomes '.'; a zero thousands separator is kept as given.
  f.decimalSeparator = decimalSeparator ? decimalSeparator : '.';
  f.thousandSeparator = thousandSeparator;
  return f;
}

const LocaleFormats& CurrentLocaleFormats() {
  // Built once on the first call; later changes to the environment are not seen.
  static const LocaleFormats formats = [] {
    // These defaults stay in place for any part whose locale cannot be opened.
    std::string date = "%m/%d/%y", time = "%H:%M:%S";
    char decimal = '.', thousand = ',';
    if (locale_t loc = newlocale(LC_TIME_MASK, LocaleName("LC_TIME").c_str(), static_cast<locale_t>(0))) {
      date = nl_langinfo_l(D_FMT, loc);
      time = nl_langinfo_l(T_FMT, loc);
      freelocale(loc);
    }
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, LocaleName("LC_NUMERIC").c_str(), static_cast<locale_t>(0))) {
      const char* radix = nl_langinfo_l(RADIXCHAR, loc);
      const char* sep = nl_langinfo_l(THOUSEP, loc);
      // Only a one-byte radix character is taken; a longer one keeps the default '.'.
      if (radix && radix[0] && !radix[1]) decimal = radix[0];
      // A missing or multi-byte thousands separator becomes ',' unless the decimal separator is
      // ',', in which case it becomes '.'.
      thousand = (sep && sep[0] && !sep[1]) ? sep[0] : (decimal == ',' ? '.' : ',');
      freelocale(loc);
    }
    return MakeLocaleFormats(date, time, decimal, thousand);
  }();
  return formats;
}

std::string FormatDateTime(const std::string& pattern, const LocalDateTime& t, const LocaleFormats& formats) {
  // An empty pattern means the default form: the short date, plus the long time when the time is
  // not midnight.
  if (pattern.empty()) return ExpandDefault(t, formats, 0);
  return Expand(pattern, t, formats, 0);
}

}  // namespace platform
