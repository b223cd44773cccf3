// Fast string search checked against a plain reference search, on a table of cases and on
// a few thousand random small inputs.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "platform/CaseFold.h"
#include "util/FastStrings.h"

namespace {

uint8_t Fold(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  platform::CharUpperBuff(&b, 1);
  return b;
}

bool MatchesAt(const std::string& s, const std::string& p, int32_t pos0, int32_t len) {
  for (int32_t k = 0; k < len; ++k)
    if (Fold(s[pos0 + k]) != Fold(p[k])) return false;
  return true;
}

// The plain answers the fast functions must give (StartPos > 0 and a non-empty pattern).
int32_t RefFind(const std::string& s, const std::string& p, int32_t sourceLen, int32_t patternLen, int32_t start) {
  if (patternLen > static_cast<int32_t>(p.size())) return 0;
  const int32_t n = std::min<int32_t>(std::max(sourceLen, 0), static_cast<int32_t>(s.size()));
  for (int32_t c = start; c + patternLen - 1 <= n; ++c)
    if (MatchesAt(s, p, c - 1, patternLen)) return c;
  return 0;
}

int32_t RefFindLast(const std::string& s, const std::string& p, int32_t sourceLen, int32_t patternLen,
                    int32_t start) {
  if (patternLen < 1 || patternLen > static_cast<int32_t>(p.size())) return 0;
  const int32_t n = std::min<int32_t>(std::max(sourceLen, 0), static_cast<int32_t>(s.size()));
  const int32_t last = n - patternLen + 1;
  const int32_t from = (start == 0 || start > last) ? last : start;
  for (int32_t c = from; c >= 1; --c)
    if (MatchesAt(s, p, c - 1, patternLen)) return c;
  return 0;
}

// The text after the nearest Prefix before the first Suffix that has a Prefix before it
// (a one-byte wildcard, so every Suffix occurrence is tried).
std::string RefExtract(const std::string& pattern, const std::string& s, char wildcard) {
  const size_t w = pattern.find(wildcard);
  if (w == std::string::npos) return {};
  const std::string prefix = pattern.substr(0, w), suffix = pattern.substr(w + 1);
  const auto n = static_cast<int32_t>(s.size());
  const auto pl = static_cast<int32_t>(prefix.size()), sl = static_cast<int32_t>(suffix.size());
  if (pl == 0) return {};
  for (int32_t b = 0; b + sl <= n; ++b) {
    if (!MatchesAt(s, suffix, b, sl)) continue;
    for (int32_t c = b - pl; c >= 0; --c)
      if (MatchesAt(s, prefix, c, pl)) return s.substr(c + pl, b - c - pl);
  }
  return {};
}

int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

TEST(FastStringsTest, FoldTableMatchesPlatformUpperCase) {
  const auto& fold = FoldTable();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(fold[i], Fold(static_cast<char>(i))) << i;
  EXPECT_EQ(fold['a'], 'A');
  EXPECT_EQ(fold['A'], 'A');
  EXPECT_EQ(fold['1'], '1');
}

TEST(FastStringsTest, EmptyPatternRaises) {
  TSkipTable t;
  const uint8_t b = 'a';
  for (int32_t len : {0, -1}) {
    try {
      BuildSkipTable(&b, len, t);
      ADD_FAILURE() << "no exception for length " << len;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "BufferLen is 0");
    }
  }
  try {
    FindNoCase("abc", "", 3, 0, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "BufferLen is 0");
  }
}

TEST(FastStringsTest, NonPositiveStartPosFailsTheAssertion) {
  for (int32_t start : {0, -1, -100}) {
    try {
      FindNoCase("abc", "a", 3, 1, start);
      ADD_FAILURE() << "no exception for StartPos " << start;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Assertion failure");
    }
  }
}

struct FindCase {
  const char* source;
  const char* pattern;
  int32_t sourceLen, patternLen, startPos;
  int32_t first, last;  // FindNoCase and FindLastNoCase answers
};

TEST(FastStringsTest, FindTable) {
  const FindCase cases[] = {
      // one-byte pattern: its first and last occurrences
      {"abcabc", "b", 6, 1, 1, 2, 0},
      {"abcabc", "B", 6, 1, 3, 5, 2},
      // folding both ways, Latin-1 letters too
      {"xxHeLLo", "hello", 7, 5, 1, 3, 0},
      {"caf\xe9 CAF\xc9", "CAF\xc9", 9, 4, 2, 6, 1},
      // StartPos 0 for the backward search: from the last place the pattern fits
      {"abab", "ab", 4, 2, 1, 1, 1},
      {"abcabc", "ABC", 6, 3, 3, 4, 1},
      {"abab", "AB", 4, 2, 0, 0, 3},  // FindNoCase is not asked with StartPos 0
      // pattern longer than what is left from StartPos
      {"abcdef", "def", 6, 3, 5, 0, 4},
      {"abcdef", "cdefg", 6, 5, 1, 0, 0},
      // StartPos beyond the source
      {"abc", "c", 3, 1, 4, 0, 3},
      {"abc", "c", 3, 1, 1000, 0, 3},
      // SourceLen shorter than the string hides the rest
      {"abcabc", "bc", 3, 2, 1, 2, 0},
      {"abcabc", "bc", 3, 2, 0, 0, 2},
      {"abcabc", "ca", 3, 2, 1, 0, 0},
      // SourceLen and PatternLen beyond the strings never read past them
      {"abc", "bc", 100, 2, 1, 2, 0},
      {"abc", "bc", 100, 2, 0, 0, 2},
      {"abc", "bcd", 3, 10, 1, 0, 0},
      {"", "a", 5, 1, 1, 0, 0},
      {"abc", "a", -5, 1, 1, 0, 0},
      // PatternLen shorter than the pattern uses its start only
      {"xyzabc", "abQ", 6, 2, 5, 0, 4},
      {"xyzabc", "abQ", 6, 2, 1, 4, 0},
      // overlapping occurrences
      {"aaaa", "aa", 4, 2, 2, 2, 2},
      // skip logic: a repeated tail byte
      {"xxxxbxbbxb", "bxb", 10, 3, 1, 5, 0},
  };
  for (const FindCase& c : cases) {
    const std::string s = c.source, p = c.pattern;
    SCOPED_TRACE(testing::Message() << '"' << s << "\" / \"" << p << "\" len " << c.sourceLen << "/" << c.patternLen
                                    << " start " << c.startPos);
    if (c.startPos > 0) {
      EXPECT_EQ(FindNoCase(s, p, c.sourceLen, c.patternLen, c.startPos), c.first);
      EXPECT_EQ(FindNoCase(s, p, c.sourceLen, c.patternLen, c.startPos),
                RefFind(s, p, c.sourceLen, c.patternLen, c.startPos));
    }
    EXPECT_EQ(FindLastNoCase(s, p, c.sourceLen, c.patternLen, c.startPos), c.last);
    EXPECT_EQ(FindLastNoCase(s, p, c.sourceLen, c.patternLen, c.startPos),
              RefFindLast(s, p, c.sourceLen, c.patternLen, c.startPos));
  }
  // An empty pattern is simply not found backwards.
  EXPECT_EQ(FindLastNoCase("abc", "", 3, 0, 0), 0);
}

struct ExtractCase {
  const char* pattern;
  const char* source;
  const char* wildcard;
  const char* expected;
};

TEST(FastStringsTest, ExtractWildcardTable) {
  const ExtractCase cases[] = {
      {"content-length:?\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", "?", " 42"},
      {"content-length:?\r\n", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:7\r\nX: y\r\n\r\n", "?", "7"},
      {"content-length:?\r\n", "HTTP/1.1 200 OK\r\nServer: x\r\nX: y\r\n\r\n", "?", ""},
      {"content-length:?\r\n", "content-length:", "?", ""},       // no suffix after the field
      {"content-length:?\r\n", "content-length:\r\n", "?", ""},   // prefix right before suffix
      // the nearest prefix before the suffix wins
      {"<?>", "<a <b> <c>", "?", "b"},
      // a suffix with no prefix before it moves the search on
      {"[?]", "] x [y]", "?", "y"},
      // wildcard not in the pattern, or empty: nothing
      {"a?b", "axb", "*", ""},
      {"a?b", "axb", "", ""},
      // wildcard at the start: an empty prefix is never found
      {"?end", "the end", "?", ""},
      // a longer wildcard
      {"k=%%;", "k=v1;k=v2;", "%%", "v1"},
      // the wildcard is found with regard to case
      {"aXb", "a1b", "x", ""},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " in " << c.source);
    EXPECT_EQ(ExtractWildcard(c.pattern, c.source, c.wildcard), c.expected);
  }
}

TEST(FastStringsTest, WildcardAtTheEndRaises) {
  try {
    ExtractWildcard("name:?", "name: x", "?");
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "BufferLen is 0");
  }
}

// Small alphabets with case pairs (ASCII and Latin-1) make matches frequent.
std::string RandomText(std::mt19937& rng, int maxLen) {
  static const char alphabet[] = {'a', 'A', 'b', 'B', 'c', '\xe0', '\xc0', '\xff', '\x9f', '\r', '\n'};
  std::uniform_int_distribution<int> len(0, maxLen);
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 1);
  std::string s(static_cast<size_t>(len(rng)), ' ');
  for (char& ch : s) ch = alphabet[pick(rng)];
  return s;
}

TEST(FastStringsTest, RandomInputsAgreeWithReference) {
  std::mt19937 rng(20240531);
  for (int i = 0; i < 4000; ++i) {
    const std::string s = RandomText(rng, 14);
    std::string p = RandomText(rng, 4);
    if (p.empty()) p = "a";
    const int32_t n = Len(s);
    std::uniform_int_distribution<int32_t> lenPick(-1, n + 2), startPick(1, n + 3), patPick(1, Len(p) + 1);
    const int32_t sourceLen = i % 3 == 0 ? n : lenPick(rng);
    const int32_t patternLen = i % 4 == 0 ? patPick(rng) : Len(p);
    const int32_t start = startPick(rng);
    SCOPED_TRACE(testing::Message() << "case " << i);
    ASSERT_EQ(FindNoCase(s, p, sourceLen, patternLen, start), RefFind(s, p, sourceLen, patternLen, start));
    const int32_t backStart = i % 2 == 0 ? 0 : start;
    ASSERT_EQ(FindLastNoCase(s, p, sourceLen, patternLen, backStart),
              RefFindLast(s, p, sourceLen, patternLen, backStart));

    std::string pattern = RandomText(rng, 3) + "?" + RandomText(rng, 3);
    if (pattern.back() == '?') pattern += 'b';
    ASSERT_EQ(ExtractWildcard(pattern, s, "?"), RefExtract(pattern, s, '?')) << pattern;
  }
}

}  // namespace
