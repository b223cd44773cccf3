// Wildcard extraction over long texts: each Suffix looks back only over the starts the one
// before it did not cover, so the answer must still be the nearest Prefix before the first
// Suffix that has one, wherever the Prefix stands relative to the Suffixes before it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/FastStrings.h"

namespace {

// The text after the nearest Prefix before the first Suffix that has a Prefix ending
// before it (one-byte wildcard, letters compared as they are).
std::string Naive(const std::string& pattern, const std::string& s) {
  const size_t w = pattern.find('?');
  const std::string prefix = pattern.substr(0, w), suffix = pattern.substr(w + 1);
  for (size_t b = prefix.size(); b + suffix.size() <= s.size(); ++b) {
    if (s.compare(b, suffix.size(), suffix) != 0) continue;
    for (size_t c = b - prefix.size() + 1; c-- > 0;)
      if (s.compare(c, prefix.size(), prefix) == 0) return s.substr(c + prefix.size(), b - c - prefix.size());
  }
  return {};
}

TEST(WildcardLongText, HeadOfManyShortLines) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() < 60000) head += "a\r\n";
  const std::string pattern = "content-length:?\r\n";
  EXPECT_EQ(ExtractWildcard(pattern, head + "\r\n", "?"), "");
  EXPECT_EQ(ExtractWildcard(pattern, head + "Content-Length: 42\r\n\r\n", "?"), " 42");
  EXPECT_EQ(ExtractWildcard(pattern, "X: content-length:1 content-length:2\r\n" + head, "?"), "2");
  EXPECT_EQ(ExtractWildcard(pattern, head + "X: content-length:7", "?"), "");  // no CR LF after it
}

TEST(WildcardLongText, AgreesWithTheNaiveReadingOnRandomTexts) {
  std::mt19937 random(20261212);
  const char* patterns[] = {"ab?ba", "a?a", "aab?b", "ba?aab", "b?ab"};
  for (int round = 0; round < 20000; ++round) {
    std::string s(random() % 40, 'a');
    for (char& c : s) c = random() % 3 == 0 ? 'b' : 'a';
    for (const char* pattern : patterns) ASSERT_EQ(ExtractWildcard(pattern, s, "?"), Naive(pattern, s)) << pattern << " " << s;
  }
}

}  // namespace
