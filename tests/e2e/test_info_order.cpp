// The console lists infos by number where their ids are numbers: the driver keys them by
// text, which puts 10 before 2.
#include <gtest/gtest.h>

#include <sstream>

#include "app/headless/InfoOrder.h"
#include "app/headless/StatusReport.h"
#include "support/JsonRead.h"

namespace {

TEST(InfoOrder, NumbersByValueThenOtherIdsByText) {
  struct Case {
    std::string a, b;
    bool before;
  };
  // Equal values count as neither before the other ("007" and "7", "0" and "00"); "1a" is text and
  // so follows the number 2; an empty id follows a number; the 24-digit pair still compares by
  // value.
  const Case cases[] = {
      {"2", "10", true},       {"10", "2", false},  {"9", "9", false},    {"007", "7", false},
      {"7", "007", false},     {"0", "00", false},  {"1", "abc", true},   {"abc", "1", false},
      {"abc", "abd", true},    {"", "1", false},    {"1", "", true},      {"1a", "2", false},
      {"99999999999999999999999", "100000000000000000000000", true},  // beyond 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(InfoIdBefore(c.a, c.b), c.before) << c.a << " before " << c.b;
}

TEST(InfoOrder, TheConsoleAndTheReportListInfosByNumber) {
  TStatusTexts status;
  // Memo lines are given in text order, where "10" and "11" come before "2".
  status.MemoLines = {"1: first", "10: tenth", "11: eleventh", "2: second", "alarm: text", "9: ninth"};
  std::ostringstream out;
  PrintStatus(out, "---", status);
  // Counters stay at zero; memo lines follow sorted by their leading id's value, and the text id
  // "alarm" comes last.
  EXPECT_EQ(out.str(),
            "---\nConnected:\nOK: 0\nInfos: 0\nSent: 0\n1: first\n2: second\n9: ninth\n10: tenth\n11: eleventh\n"
            "alarm: text\n");

  TDriverSnapshot snapshot;
  for (const char* id : {"1", "10", "11", "2", "alarm", "9"}) {
    TInfoFigures f;
    f.Id = id;
    snapshot.Infos.push_back(f);
  }
  const TJson report = ParseJson(JsonReport(TProgramOptions{}, snapshot, status, std::chrono::milliseconds(1)));
  std::vector<std::string> ids;
  // dump() keeps the JSON spelling, so a numeric id shows bare and a text id shows quoted.
  for (const TJson& info : report.at("infos")) ids.push_back(info.at("id").dump());
  // Numbers where the ids are numbers, as the simulated server writes them.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "9", "10", "11", "\"alarm\""}));
  std::vector<std::string> memo;
  for (const TJson& line : report.at("status").at("memo")) memo.push_back(line.get<std::string>());
  // The report's memo is sorted like the console's: numbers by value first, text last.
  EXPECT_EQ(memo.front(), "1: first");
  EXPECT_EQ(memo[1], "2: second");
  EXPECT_EQ(memo.back(), "alarm: text");
}

}  // namespace
