// The console front end's final report read back by a strict JSON reader: every byte a text
// can hold, figures that are not finite, and lost clients counted by error number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/MiniJson.h"
#include "app/headless/StatusReport.h"

namespace {

// Every byte value from 1 to 255 once, and a zero byte in the middle.
std::string AllBytes() {
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  text.insert(text.begin() + 10, '\0');
  return text;
}

TEST(JsonReport, TheReaderRefusesWhatIsNotJson) {
  // The checks below rely on these refusals.
  const std::string cases[] = {
      "\"a\nb\"",          // raw control character
      "\"caf\xE9\"",       // a Latin-1 byte is not UTF-8
      "\"\xC3\"",          // truncated sequence
      "\"\xC0\xA9\"",      // overlong form
      "\"\\x41\"",         // unknown escape
      "\"\\u00e\"",        // short \u
      "nan", "inf", "-inf", "+1", ".5", "1.", "01", "0x10", "1e",
  };
  for (const std::string& text : cases) EXPECT_THROW(ParseJson(text), std::runtime_error) << text;
  EXPECT_EQ(ParseJson("\"caf\xC3\xA9 \\u00e9\\/\"").text, "caf\xC3\xA9 \xE9/");
  EXPECT_EQ(ParseJson("-0.5e+2").number, -50);
}

TEST(JsonReport, StringsEscapeQuotesBackslashesControlAndHighBytes) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"a\r\nb\tc", "\"a\\u000D\\u000Ab\\u0009c\""},
      {std::string("zero\0byte", 9), "\"zero\\u0000byte\""},
      {"\x1F\x7F", "\"\\u001F\\u007F\""},
      // Text is single-byte: a byte above 127 is the Latin-1 character of that code.
      {"caf\xE9 \x80\xFF", "\"caf\\u00E9 \\u0080\\u00FF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;

  // Every byte value: the written string is plain ASCII (so valid UTF-8 whatever the bytes
  // were) and reads back as the very same bytes.
  const std::string all = AllBytes();
  const std::string json = JsonString(all);
  for (const char ch : json) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << json;
  EXPECT_EQ(ParseJson(json).text, all);
}

TEST(JsonReport, ReportWithAwkwardTextsNonFiniteFiguresAndLossesByCodeIsValidJson) {
  TProgramOptions options;
  options.Settings.ServerAddresses = "127.0.0.1";
  options.Settings.UserName = AllBytes();
  options.Settings.ComputerName = "pc \"one\"";
  options.Settings.Domain = "CORP\\LAB";
  options.Duration = std::chrono::milliseconds(1500);

  TDriverSnapshot snapshot;
  snapshot.Lost.Add(TLossClass::Other, 995);
  snapshot.Lost.Add(TLossClass::Other, 995);
  snapshot.Lost.Add(TLossClass::Other, 10065);
  // The per-info rate is a double: whatever it holds must still make a readable report.
  const double nonFinite[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
  for (const double figure : nonFinite) {
    TInfoFigures f;
    f.Id = "7";
    f.Info = "caf\xE9 \"hot\"\r\n";
    f.MsPerInfo = figure;
    snapshot.Infos.push_back(f);
  }
  TInfoFigures finite;
  finite.Id = "8";
  finite.Count = 4;
  finite.ElapsedMs = 10;
  finite.MsPerInfo = 2.5;
  finite.PerSecond = 400;
  snapshot.Infos.push_back(finite);

  TStatusTexts status;
  status.MemoLines = {"ID: 7 - caf\xE9", std::string("tab\there\0", 9)};

  const std::string text = JsonReport(options, snapshot, status, std::chrono::milliseconds(1234));
  TJson report;
  ASSERT_NO_THROW(report = ParseJson(text)) << text;

  EXPECT_EQ(report["settings"]["user"].text, AllBytes());
  EXPECT_EQ(report["settings"]["computer"].text, "pc \"one\"");
  EXPECT_EQ(report["settings"]["domain"].text, "CORP\\LAB");
  EXPECT_EQ(report["settings"]["duration_ms"].Int(), 1500);
  EXPECT_EQ(report["elapsed_ms"].Int(), 1234);

  const TJson& errors = report["errors"];
  EXPECT_EQ(errors["total"].Int(), 3);
  EXPECT_EQ(errors["other"].Int(), 3);
  EXPECT_EQ(errors["other_by_code"].members.size(), 2u);
  EXPECT_EQ(errors["other_by_code"]["995"].Int(), 2);
  EXPECT_EQ(errors["other_by_code"]["10065"].Int(), 1);

  const TJson& infos = report["infos"];
  ASSERT_EQ(infos.items.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(infos[i]["ms_per_info"].kind, TJson::Null) << i;  // null, never nan or inf
    EXPECT_EQ(infos[i]["info"].text, "caf\xE9 \"hot\"\r\n");
  }
  EXPECT_EQ(infos[3]["ms_per_info"].number, 2.5);
  EXPECT_EQ(infos[3]["per_second"].Int(), 400);
  EXPECT_EQ(infos[3]["count"].Int(), 4);

  const TJson& memo = report["status"]["memo"];
  ASSERT_EQ(memo.items.size(), 2u);
  EXPECT_EQ(memo[0].text, "ID: 7 - caf\xE9");
  EXPECT_EQ(memo[1].text, std::string("tab\there\0", 9));
}

TEST(JsonReport, TheConsoleLineListsOtherErrorsByNumber) {
  TLostConnections lost;
  EXPECT_EQ(LostConnectionsLine(lost),
            "Errors: connect refused 0, connect timeout 0, reset 0, closed by server 0, bad header 0, reply timeout 0, other 0");
  lost.Add(TLossClass::Other, 10065);
  lost.Add(TLossClass::Other, 995);
  lost.Add(TLossClass::Other, 995);
  EXPECT_EQ(LostConnectionsLine(lost),
            "Errors: connect refused 0, connect timeout 0, reset 0, closed by server 0, bad header 0, reply timeout 0, other 3 "
            "(995: 2, 10065: 1)");
}

}  // namespace
