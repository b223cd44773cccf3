// The console front end's final report read back by the JSON library: every byte a text
// can hold, figures that are not finite, and lost clients counted by error number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/ChildProcess.h"
#include "support/JsonRead.h"
#include "support/TestFiles.h"
#include "app/headless/HistogramJson.h"
#include "app/headless/StatusReport.h"
#include "cli/CommandLine.h"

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
  for (const std::string& text : cases) EXPECT_THROW(ParseJson(text), nlohmann::json::parse_error) << text;
  EXPECT_EQ(Latin1Text(ParseJson("\"caf\xC3\xA9 \\u00e9\\/\"")), "caf\xE9 \xE9/");
  EXPECT_THROW(Latin1Text(ParseJson("\"\\u0100\"")), std::runtime_error);
  EXPECT_EQ(ParseJson("-0.5e+2").get<double>(), -50);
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
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("zero\0byte", 9), "\"zero\\u0000byte\""},
      {"\x1F\x7F", "\"\\u001f\\u007f\""},
      // Text is single-byte: a byte above 127 is the Latin-1 character of that code.
      {"caf\xE9 \x80\xFF", "\"caf\\u00e9 \\u0080\\u00ff\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;

  // Every byte value: the written string is plain ASCII (so valid UTF-8 whatever the bytes
  // were) and reads back as the very same bytes.
  const std::string all = AllBytes();
  const std::string json = JsonString(all);
  for (const char ch : json) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << json;
  EXPECT_EQ(Latin1Text(ParseJson(json)), all);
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

  EXPECT_EQ(Latin1Text(report.at("settings").at("user")), AllBytes());
  EXPECT_EQ(report.at("settings").at("computer").get<std::string>(), "pc \"one\"");
  EXPECT_EQ(report.at("settings").at("domain").get<std::string>(), "CORP\\LAB");
  EXPECT_EQ(report.at("settings").at("duration_ms").get<long long>(), 1500);
  EXPECT_EQ(report.at("elapsed_ms").get<long long>(), 1234);

  const TJson& errors = report.at("errors");
  EXPECT_EQ(errors.at("total").get<long long>(), 3);
  EXPECT_EQ(errors.at("other").get<long long>(), 3);
  EXPECT_EQ(errors.at("other_by_code").size(), 2u);
  EXPECT_EQ(errors.at("other_by_code").at("995").get<long long>(), 2);
  EXPECT_EQ(errors.at("other_by_code").at("10065").get<long long>(), 1);

  const TJson& infos = report.at("infos");
  ASSERT_EQ(infos.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(infos.at(i).at("ms_per_info").is_null(), true) << i;  // null, never nan or inf
    EXPECT_EQ(Latin1Text(infos.at(i).at("info")), "caf\xE9 \"hot\"\r\n");
  }
  EXPECT_EQ(infos.at(3).at("ms_per_info").get<double>(), 2.5);
  EXPECT_EQ(infos.at(3).at("per_second").get<long long>(), 400);
  EXPECT_EQ(infos.at(3).at("count").get<long long>(), 4);

  const TJson& memo = report.at("status").at("memo");
  ASSERT_EQ(memo.size(), 2u);
  EXPECT_EQ(Latin1Text(memo.at(0)), "ID: 7 - caf\xE9");
  EXPECT_EQ(Latin1Text(memo.at(1)), std::string("tab\there\0", 9));
}

TEST(JsonReport, TheConsoleLineListsOtherErrorsByNumber) {
  TLostConnections lost;
  EXPECT_EQ(LostConnectionsLine(lost),
            "Errors: connect refused 0, connect timeout 0, reset 0, closed by server 0, bad header 0, reply timeout 0, bind failed 0, "
            "no socket 0, tls failed 0, http status 0, other 0");
  lost.Add(TLossClass::Other, 10065);
  lost.Add(TLossClass::Other, 995);
  lost.Add(TLossClass::Other, 995);
  EXPECT_EQ(LostConnectionsLine(lost),
            "Errors: connect refused 0, connect timeout 0, reset 0, closed by server 0, bad header 0, reply timeout 0, bind failed 0, no socket 0, tls failed 0, http status 0, "
            "other 3 "
            "(995: 2, 10065: 1)");
  lost.Add(TLossClass::HttpStatus, 503);
  lost.Add(TLossClass::HttpStatus, 404);
  lost.Add(TLossClass::NoSocket, 10024);
  EXPECT_EQ(LostConnectionsLine(lost),
            "Errors: connect refused 0, connect timeout 0, reset 0, closed by server 0, bad header 0, reply timeout 0, bind failed 0, "
            "no socket 1, tls failed 0, http status 2 (404: 1, 503: 1), other 3 (995: 2, 10065: 1)");
}

}  // namespace

namespace {

TEST(JsonReport, NumbersAreNumbersFiguresAreRoundedAndTheRunSaysWhenAndWhyItEnded) {
  TProgramOptions options;
  options.Settings.ServerAddresses = "127.0.0.1";
  options.Settings.ServerPort = "36225";
  options.Settings.ConnectionCount = "1000";
  options.Settings.LoginLinkMode = false;
  options.Settings.LoginLink = "placeholder the control shows";
  TDriverSnapshot snapshot;
  for (const char* id : {"12", "007", "18446744073709551616", "alarm"}) {
    TInfoFigures f;
    f.Id = id;
    f.MsPerInfo = 0.017999999999999999;
    snapshot.Infos.push_back(f);
  }
  TRunFacts facts;
  facts.StartedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));  // 2026-01-01
  facts.StopReason = "interrupt";
  const std::string text = JsonReport(options, snapshot, TStatusTexts{}, std::chrono::milliseconds(5), facts);
  const TJson report = ParseJson(text);

  EXPECT_EQ(report.at("settings").at("port"), 36225);
  EXPECT_EQ(report.at("settings").at("connections"), 1000);
  EXPECT_FALSE(report.at("settings").contains("login_link")) << text;
  EXPECT_FALSE(report.at("settings").at("login_link_mode").get<bool>());
  EXPECT_EQ(report.at("version"), kLoadwrightVersion);
  EXPECT_EQ(report.at("started_at"), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(report.at("stop_reason"), "interrupt");
  // Ids as the simulated server writes them where they are numbers; any other spelling stays text.
  const TJson& infos = report.at("infos");
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos.at(0).at("id").dump(), "\"007\"");  // 7 by value: before 12
  EXPECT_EQ(infos.at(1).at("id").dump(), "12");
  EXPECT_EQ(infos.at(2).at("id").dump(), "\"18446744073709551616\"");  // past 64 bits
  EXPECT_EQ(infos.at(3).at("id").dump(), "\"alarm\"");
  // Rounded to 0.001, and written that way, not as 0.017999999999999999.
  EXPECT_EQ(infos.at(1).at("ms_per_info").dump(), "0.018");
  EXPECT_EQ(text.find("0.01799"), std::string::npos);

  options.Settings.LoginLinkMode = true;
  options.Settings.LoginLink = "/LoginLink";
  const TJson linked = ParseJson(JsonReport(options, snapshot, TStatusTexts{}, std::chrono::milliseconds(5)));
  EXPECT_EQ(linked.at("settings").at("login_link"), "/LoginLink");
  EXPECT_FALSE(linked.contains("started_at"));
  EXPECT_EQ(linked.at("stop_reason"), "duration");
}

}  // namespace

namespace {

// Each distribution of a run as the report wrote it, read back into a histogram.
TLatencyHistogram ReadBack(const TJson& value) {
  TLatencyHistogram h;
  EXPECT_TRUE(AddHistogramJson(nlohmann::json::parse(value.dump()), h)) << value;
  EXPECT_EQ(h.Count(), value.at("count").get<uint64_t>()) << value;
  return h;
}

TEST(JsonReport, TheLatencyBlockCountsWhatHappenedInTheRun) {
  // Registrations answered at once and infos pushed, so every distribution fills.
  TSimServer sim({"--delivery", "ok-then-push", "--info-every", "150ms"});
  const std::string json = ::testing::TempDir() + "loadwright-latency-" + std::to_string(::getpid()) + ".json";
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c",
                                                    "6", "-d", "800ms", "--answer", "--quiet", "--json", json});
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  const TJson report = ParseJson(testsupport::ReadFile(json));
  std::remove(json.c_str());

  const TJson& latency = report.at("latency");
  const TJson& counters = report.at("counters");
  ASSERT_EQ(latency.size(), 6u) << latency;
  // No stamp item: nothing timed from a publish, and the distribution says so; no TLS, no
  // handshake.
  EXPECT_EQ(latency.at("publish_to_arrival_ms").at("count"), 0);
  EXPECT_EQ(latency.at("tls_handshake_ms").at("count"), 0);
  EXPECT_TRUE(latency.at("publish_to_arrival_ms").at("p99").is_null());
  EXPECT_EQ(ReadBack(latency.at("connect_ms")).Count(), counters.at("connects_made").get<uint64_t>());
  EXPECT_EQ(ReadBack(latency.at("first_reply_ms")).Count(), counters.at("first_replies").get<uint64_t>());
  // Timed replies are the answers' "OK"s: some, and never more than the OKs counted.
  const uint64_t replies = ReadBack(latency.at("reply_ms")).Count();
  EXPECT_GT(replies, 0u);
  EXPECT_LE(replies, counters.at("ok_count").get<uint64_t>());
  // Every arrival of every info, each info's own spread counting its own arrivals.
  uint64_t arrivals = 0;
  ASSERT_GE(report.at("infos").size(), 2u);
  for (const TJson& info : report.at("infos")) {
    const TLatencyHistogram spread = ReadBack(info.at("delivery_spread_ms"));
    EXPECT_EQ(spread.Count(), info.at("count").get<uint64_t>()) << info;
    arrivals += spread.Count();
  }
  EXPECT_EQ(ReadBack(latency.at("delivery_spread_ms")).Count(), arrivals);
  for (const auto& [name, value] : latency.items()) {
    if (value.at("count") == 0) continue;  // no percentiles to order
    EXPECT_LE(value.at("p50").get<double>(), value.at("p99").get<double>()) << name;
    EXPECT_LE(value.at("p99").get<double>(), value.at("max").get<double>()) << name;
  }
  // The summary's table names each distribution with its count.
  EXPECT_NE(p.Out().find("\nLatency (ms)  "), std::string::npos) << p.Out();
  const std::string connectLine = "\nconnect  ";
  EXPECT_NE(p.Out().find(connectLine), std::string::npos) << p.Out();
  EXPECT_NE(p.Out().find(" " + std::to_string(counters.at("connects_made").get<uint64_t>()) + "\nfirst_reply "),
            std::string::npos)
      << p.Out();
}

TEST(JsonReport, TotalsPast4GAreWrittenWhole) {
  TDriverSnapshot snapshot;
  snapshot.SentBytes = 5'000'000'000ull;
  snapshot.OkBytes = 4'294'967'296ull;
  snapshot.InfoCount = 4'294'967'297ull;
  const TJson report = ParseJson(JsonReport(TProgramOptions{}, snapshot, TStatusTexts{}, std::chrono::milliseconds(1)));
  EXPECT_EQ(report.at("counters").at("sent_bytes").get<uint64_t>(), 5'000'000'000ull);
  EXPECT_EQ(report.at("counters").at("ok_bytes").get<uint64_t>(), 4'294'967'296ull);
  EXPECT_EQ(report.at("counters").at("info_count").get<uint64_t>(), 4'294'967'297ull);
  EXPECT_EQ(TotalsLine(snapshot),
            "Totals: sent 0 requests, 5000000000 bytes; received 0 OK, 4294967297 info replies, 4294967296 bytes");
}

}  // namespace
