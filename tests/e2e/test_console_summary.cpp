// What the console prints: the info lines of each interval (only those that changed), and the
// final summary, which reads the same whether it comes from this process's figures or from a
// report of them (the merged report of --processes).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless/FinalSummary.h"
#include "app/headless/StatusReport.h"
#include "driver/ClientFigures.h"

namespace {

// Take is fed one interval's lines and returns those that differ from the previous interval's,
// counting the rest through its out parameter. For example, in the third interval "2: b(2)"
// replaces "2: b(1)" and "3: c(1)" is new, so both print and only "1: a(1)" counts as unchanged.
TEST(ConsoleSummary, EachIntervalPrintsTheInfoLinesThatChanged) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> printed;
    size_t unchanged;
  };
  // One sequence of intervals, each against the one before.
  const Case cases[] = {
      {{"1: a(1)", "2: b(1)"}, {"1: a(1)", "2: b(1)"}, 0},  // the first prints all
      {{"1: a(1)", "2: b(1)"}, {}, 2},                      // nothing new
      {{"1: a(1)", "2: b(2)", "3: c(1)"}, {"2: b(2)", "3: c(1)"}, 1},
      {{"1: a(1)", "2: b(2)", "3: c(1)"}, {}, 3},
      {{"2: b(2)"}, {}, 1},                                 // a line gone is not printed
      {{"1: a(1)", "2: b(2)"}, {"1: a(1)"}, 1},             // back again: changed since the last
      {{}, {}, 0},
  };
  // One TChangedLines across all cases, because each interval is compared with the one before it.
  TChangedLines changed;
  int interval = 0;
  for (const Case& c : cases) {
    // Seeded with 99, so a Take that never writes the count fails the check.
    size_t unchanged = 99;
    EXPECT_EQ(changed.Take(c.lines, unchanged), c.printed) << "interval " << interval;
    EXPECT_EQ(unchanged, c.unchanged) << "interval " << interval;
    ++interval;
  }
}

// Memo lines are printed ordered by numeric id, so "2" comes before "10". Lines left out are
// summed into one count line, with "line" in the singular for one.
TEST(ConsoleSummary, IntervalStatusSaysHowManyLinesItLeftOut) {
  TStatusTexts status;
  status.Established = "Connected: 5 in 3 ms";
  status.MemoLines = {"10: ten(...)", "2: two(...)"};
  TChangedLines changed;
  std::ostringstream first, second, third;
  PrintIntervalStatus(first, "--- 1.0 s", status, changed);
  // Ordered by id, as the final summary has them.
  EXPECT_EQ(first.str(), "--- 1.0 s\nConnected: 5 in 3 ms\nOK: 0\nInfos: 0\nSent: 0\n2: two(...)\n10: ten(...)\n");
  // The same status again: both memo lines are unchanged, so only the count line "(2 info lines
  // unchanged)" follows the counters.
  PrintIntervalStatus(second, "--- 2.0 s", status, changed);
  EXPECT_EQ(second.str(), "--- 2.0 s\nConnected: 5 in 3 ms\nOK: 0\nInfos: 0\nSent: 0\n(2 info lines unchanged)\n");
  // Only id 2's text changes, so the third print shows that line and counts id 10 as unchanged.
  status.MemoLines[1] = "2: two(more)";
  PrintIntervalStatus(third, "--- 3.0 s", status, changed);
  EXPECT_EQ(third.str(), "--- 3.0 s\nConnected: 5 in 3 ms\nOK: 0\nInfos: 0\nSent: 0\n2: two(more)\n(1 info line unchanged)\n");
}

// A run's figures, with texts made as the driver makes them.
TFinalFigures RunFigures() {
  // Every figure is set to a distinct, nonzero value so that each one shows in the summary.
  // Clients 18 plus Connecting 2 matches Target 20.
  TFinalFigures f;
  TDriverSnapshot& s = f.Snapshot;
  s.Clients = 18;
  s.Connecting = 2;
  s.AllEstablishedMs = 412;
  s.AllRepliedMs = 1203;
  s.ConnectsMade = 31;
  s.SentCount = 140;
  s.SentBytes = 51234;
  s.OkCount = 60;
  s.OkBytes = 900;
  s.InfoCount = 75;
  s.InfoBytes = 14100;
  s.GotCount = 75;
  s.GotBytes = 14100;
  s.ErrorReplies = 3;
  s.ErrorReplyBytes = 420;
  s.FirstReplies = 25;
  s.LastFirstReplyMs = 1900;
  s.Churned = 7;
  s.Target = 20;
  s.Lost.ConnectRefused = 2;
  s.Lost.Reset = 1;
  s.Lost.HttpStatus = 3;
  // Listed out of order, yet the summary line checked below expects 404 before 503.
  s.Lost.HttpStatusByCode = {{503, 2}, {404, 1}};
  s.Lost.Other = 1;
  s.Lost.OtherByCode = {{10053, 1}};
  // Five connect samples, two reply samples and one delivery-spread sample fill the histograms
  // behind the latency table.
  for (uint64_t us : {120, 340, 560, 1500, 98000}) s.Latency.Connect.Record(us);
  for (uint64_t us : {2000, 4000}) s.Latency.Reply.Record(us);
  s.Latency.DeliverySpread.Record(700);
  s.Publishes.On = true;
  s.Publishes.Sent = 3;
  s.Publishes.Succeeded = 2;
  s.Publishes.Failed = 1;
  s.Publishes.FailedBy = {{"HTTP 500", 1}};
  const platform::LocaleFormats& formats = platform::CurrentLocaleFormats();
  // Two infos, 10 and 9, each reached by 18 clients. Their memo lines come from InfoLine with the
  // current locale's formats, as the driver makes them.
  for (const char* id : {"10", "9"}) {
    TInfoFigures info;
    info.Id = id;
    info.Info = std::string("Info ") + id;
    info.Count = 20;
    info.FirstMs = 1000;
    info.LastMs = 1040;
    info.ElapsedMs = 40;
    info.MsPerInfo = 2;
    info.PerSecond = 500;
    info.MaxPerSecond = 800;
    info.Reached = 18;
    info.EstablishedAtFirst = 18;
    info.Spread = std::make_shared<TLatencyHistogram>();
    s.Infos.push_back(info);
    TInfoListData data;
    data.Info = info.Info;
    data.Count = info.Count;
    data.FirstTick = info.FirstMs;
    data.LastTick = info.LastMs;
    data.MaxPerSecond = info.MaxPerSecond;
    f.Status.MemoLines.push_back(InfoLine(id, data, formats));
  }
  TClientFigures clients;
  clients.Established = 18;
  clients.Connecting = 2;
  clients.SinceStartMs = 3000;
  clients.AllEstablishedMs = 412;
  f.Status.Established = EstablishedText(clients);
  f.Status.Oks = CounterLabel("OK", 60, 900, formats);
  f.Status.Infos = CounterLabel("Infos", 75, 14100, formats);
  f.Status.Sent = CounterLabel("Sent", 140, 51234, formats);
  f.Target = 20;
  // Each rule is filled from its limit text, and each read must return false before
  // CheckThresholds compares the rules with the snapshot's measures.
  TThresholdRule lost{"--max-lost", "10%", "lost", TThresholdSense::AtMost};
  EXPECT_FALSE(ReadThresholdBound("10%", lost));
  TThresholdRule p99{"--max-p99", "reply=1ms"};
  EXPECT_FALSE(ReadP99Threshold("reply=1ms", p99));
  TThresholdRule spread{"--max-p99", "publish_to_arrival=1s"};
  EXPECT_FALSE(ReadP99Threshold("publish_to_arrival=1s", spread));
  f.Thresholds = CheckThresholds({lost, p99, spread}, MeasuresOf(s), f.Target);
  return f;
}

std::string Printed(const TFinalFigures& f) {
  std::ostringstream out;
  PrintFinalSummary(out, "=== final (3.0 s)", f);
  return out.str();
}

// The run's figures go through JsonReport to JSON text, are parsed back and rebuilt by
// FiguresOfReport, and the summary printed from that must equal, byte for byte, the one printed
// from the run itself.
TEST(ConsoleSummary, TheSummaryOfAReportIsTheSummaryOfTheRunItCameFrom) {
  const TFinalFigures run = RunFigures();
  TProgramOptions options;
  // Set to 20 to agree with the run's Target.
  options.Settings.ConnectionCount = "20";
  TRunFacts facts;
  // Passed through facts so that the report carries the threshold results the summary prints.
  facts.Thresholds = run.Thresholds;
  const std::string report = JsonReport(options, run.Snapshot, run.Status, std::chrono::milliseconds(3000), facts);
  const std::string fromRun = Printed(run);
  const std::string fromReport = Printed(FiguresOfReport(TReportJson::parse(report)));
  EXPECT_EQ(fromReport, fromRun);
  // The lines people and scripts look for, named as one process names them.
  for (const char* line : {"\nConnects made: 31\n", "\nClients: 18 established, 2 connecting", "; 7 churned\n",
                           "\nErrors: connect refused 2, connect timeout 0, reset 1,", "http status 3 (404: 1, 503: 2)",
                           "\nLatency (ms)  ", "\nconnect    ", "\nPublishes: 3 sent, 2 succeeded, 1 failed (HTTP 500 1)\n",
                           "\nThreshold --max-p99 publish_to_arrival=1s (at most 1000 publish_to_arrival_ms p99): crossed, no values\n"})
    EXPECT_NE(fromReport.find(line), std::string::npos) << line << "\n" << fromReport;
  // The report's key names must not leak into the printed text, which reads "connect refused"
  // instead.
  EXPECT_EQ(fromReport.find("connect_refused"), std::string::npos) << fromReport;
}

}  // namespace
