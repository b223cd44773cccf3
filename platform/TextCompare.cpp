/*
 * Compares text without case through one 256-entry uppercase table made by CharUpperBuff: equality
 * maps bytes through it, and ordering folds both strings, collates them by the environment's
 * locale and falls back to byte order.
 */
#include "platform/TextCompare.h"

#include <locale.h>
#include <string.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/CaseFold.h"

namespace platform {

namespace {

const std::array<uint8_t, 256>& UpperTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    // Starting from the identity map keeps every byte that CharUpperBuff leaves alone mapped to
    // itself.
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    CharUpperBuff(t.data(), t.size());
    return t;
  }();
  return table;
}

// The collation locale, or none when it is the plain byte order of "C"/"POSIX".
locale_t CollationLocale() {
  static const locale_t locale = []() -> locale_t {
    const char* name = "C";
    // The first of these variables that is set and not empty names the locale; when none is, the
    // result is "C".
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        name = v;
        break;
      }
    }
    // A null locale means byte order; when newlocale cannot make the named locale it also returns
    // null, which gives byte order too.
    if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return static_cast<locale_t>(0);
    return newlocale(LC_COLLATE_MASK, name, static_cast<locale_t>(0));
  }();
  return locale;
}

std::string Folded(std::string_view s) {
  std::string out(s);
  const auto& table = UpperTable();
  for (char& c : out) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
  return out;
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

uint8_t UpperByte(uint8_t c) { return UpperTable()[c]; }

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& table = UpperTable();
  for (size_t i = 0; i < a.size(); ++i)
    if (table[static_cast<uint8_t>(a[i])] != table[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

int CompareTextNoCase(std::string_view a, std::string_view b) {
  const std::string fa = Folded(a), fb = Folded(b);
  if (const locale_t locale = CollationLocale()) {
    const int c = strcoll_l(fa.c_str(), fb.c_str(), locale);
    // Texts that the locale ranks equal but whose bytes differ fall through to byte order, so 0
    // comes only for identical folded text.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return CompareBytes(fa, fb);
}

}  // namespace platform
