// Comma lists, name=value lines and the line splitting of response bodies.
#include <gtest/gtest.h>

#include "driver/CommaList.h"
#include "driver/NameValueLines.h"
#include "driver/TextLines.h"

namespace {

struct ParseCase {
  std::string text;
  TTextList items;
};

TEST(CommaList, ParsesItemsAtCommasBlanksAndQuotes) {
  const ParseCase cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"a,b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {" a ,\tb ", {"a", "b"}},
      {"a,", {"a", ""}},        // a comma as the last character adds an empty item
      {"a, ", {"a"}},           // ... but not when blanks follow it
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"\"x y\",z", {"x y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"\"ab\"cd,e", {"ab", "cd", "e"}},
      {"\"abc", {"abc"}},       // an unterminated quote keeps every character
      {std::string("a,b\0c,d", 7), {"a", "b"}},  // a zero byte ends the text
      {"12=06.12.2026 09:05:07", {"12=06.12.2026", "09:05:07"}},
      {"0,\"12=06.12.2026 09:05:07\"", {"0", "12=06.12.2026 09:05:07"}},
      {"ID=7,Info=Alarm,\"NOW=06.12.2026 10:00:00\"", {"ID=7", "Info=Alarm", "NOW=06.12.2026 10:00:00"}},
      {"NOW=\"a b\"", {"NOW=\"a", "b\""}},  // only a quote that opens an item groups
      {"\xE4\xF6,\x7F", {"\xE4\xF6", "\x7F"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommaList(c.text), c.items) << "text: " << c.text;
}

TEST(CommaList, BuildsWithQuotesOnlyWhereAReaderWouldSplit) {
  const std::pair<TTextList, std::string> cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", ""}, "a,"},
      {{"", ""}, ","},
      {{"a", "b"}, "a,b"},
      {{"0", "12=06.12.2026 09:05:07"}, "0,\"12=06.12.2026 09:05:07\""},
      {{"a\"b"}, "\"a\"\"b\""},
      {{"a,b"}, "\"a,b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"\x01"}, "\"\x01\""},
      {{"x=1", "\xE4"}, "x=1,\xE4"},
  };
  for (const auto& [items, text] : cases) {
    EXPECT_EQ(BuildCommaList(items), text);
    EXPECT_EQ(ParseCommaList(text), items) << "round trip of " << text;
  }
}

TEST(NameValueLines, MatchesTheNameBeforeTheFirstEqualsWithoutRegardToCase) {
  const TTextList lines = {"0", "=empty", "ID=7", "id=8", "Info=a=b", "NOW="};
  EXPECT_EQ(ValueOfName(lines, "ID"), "7");     // the first match wins
  EXPECT_EQ(ValueOfName(lines, "iD"), "7");
  EXPECT_EQ(ValueOfName(lines, "Info"), "a=b");  // everything after the first "="
  EXPECT_EQ(ValueOfName(lines, "NOW"), "");
  EXPECT_EQ(ValueOfName(lines, "missing"), "");
  EXPECT_EQ(ValueOfName(lines, ""), "empty");    // "=empty" has the empty name
  EXPECT_EQ(IndexOfName(lines, "0"), -1);         // a line without "=" has no name
  EXPECT_EQ(IndexOfName(lines, "I"), -1);
}

TEST(NameValueLines, SettingReplacesTheFirstMatchOrAppends) {
  TTextList lines = {"0", "a=1", "A=2"};
  SetValueOfName(lines, "A", "9");
  EXPECT_EQ(lines, (TTextList{"0", "A=9", "A=2"}));
  SetValueOfName(lines, "0", "x");  // "0" is no name: appended, the item "0" stays
  EXPECT_EQ(lines, (TTextList{"0", "A=9", "A=2", "0=x"}));
  RemoveName(lines, "a");
  EXPECT_EQ(lines, (TTextList{"0", "A=2", "0=x"}));
  RemoveName(lines, "missing");
  EXPECT_EQ(lines.size(), 3u);
}

TEST(TextLines, SplitsAtEveryKindOfLineBreak) {
  const std::pair<std::string, TTextList> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines);
}

TEST(TextLines, TrimsCodesZeroToThirtyTwo) {
  EXPECT_EQ(TrimControls(std::string(" \0\t OK \r\n\0", 10)), "OK");
  EXPECT_EQ(TrimControls(" \r\n "), "");
  EXPECT_EQ(TrimLeadingControls("\r\n a b \n"), "a b \n");
}

}  // namespace
