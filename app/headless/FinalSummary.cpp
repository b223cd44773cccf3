/*
 * Prints a run's final figures to a stream and rebuilds those figures from a JSON report.
 * PrintFinalSummary writes the status block and then one line per figure, leaving out the
 * early-arrival and publish lines when their text is empty. FiguresOfReport reads the report back
 * into a snapshot, status texts and threshold outcomes. It does so through lenient readers that
 * give 0 or nothing for an absent, mistyped or negative value, so a report without a given section
 * still yields a printable summary.
 */
#include "app/headless/FinalSummary.h"

#include <cmath>
#include <ostream>

#include "app/headless/HistogramJson.h"
#include "app/headless/LatencyReport.h"
#include "app/headless/StatusReport.h"
#include "driver/ClientFigures.h"

void PrintFinalSummary(std::ostream& out, const std::string& heading, const TFinalFigures& f) {
  const TDriverSnapshot& s = f.Snapshot;
  PrintStatus(out, heading, f.Status);
  out << "Connects made: " << s.ConnectsMade << "\n";
  out << ClientsLine(s, f.Target) << "\n";
  out << TotalsLine(s) << "\n";
  out << LostConnectionsLine(s.Lost) << "\n";
  for (const std::string& line : LatencyLines(s.Latency)) out << line << "\n";
  if (const std::string early = EarlyArrivalsLine(s); !early.empty()) out << early << "\n";
  if (const std::string publishes = PublishesLine(s); !publishes.empty()) out << publishes << "\n";
  for (const TThresholdOutcome& t : f.Thresholds) out << ThresholdLine(t) << "\n";
  // Flushed so the summary reaches the stream before anything the caller prints next.
  out.flush();
}

namespace {
using Json = TReportJson;

// Reads key as an unsigned count. A non-object, an absent key, a negative number or any other type
// gives 0; a float is rounded, so 2.6 gives 3.
uint64_t U64(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return 0;
  const Json& v = object[key];
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return v.get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>() < 0 ? 0 : static_cast<uint64_t>(std::llround(v.get<double>()));
  return 0;
}
// Keeps the low 32 bits only: 2^32 + 5 becomes 5.
uint32_t U32(const Json& object, const char* key) { return static_cast<uint32_t>(U64(object, key)); }

// Unlike U64, keeps an absent moment (nullopt) apart from one at 0 ms, so a run that never got
// there stays unset.
std::optional<uint32_t> Moment(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return std::nullopt;
  return U32(object, key);
}

// The counts by code of an errors block's object ("http_status": {"503": 2}), and their sum.
uint32_t ByCode(const Json& object, std::map<uint32_t, uint32_t>& out) {
  uint32_t sum = 0;
  if (!object.is_object()) return 0;
  for (const auto& [code, count] : object.items()) {
    const uint32_t n = count.is_number() ? static_cast<uint32_t>(count.get<double>()) : 0;
    // The code is parsed as decimal, so "503" gives 503; counts are added into out, not assigned.
    out[static_cast<uint32_t>(std::strtoul(code.c_str(), nullptr, 10))] += n;
    sum += n;
  }
  return sum;
}

// A string ID is used as it stands; any other value is written as its JSON text, so 42 becomes
// "42".
std::string IdText(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }
}  // namespace

TFinalFigures FiguresOfReport(const TReportJson& report) {
  TFinalFigures f;
  TDriverSnapshot& s = f.Snapshot;
  const Json empty = Json::object();
  // An absent section reads as an empty object, so every counter below falls back to 0.
  const Json& c = report.contains("counters") ? report["counters"] : empty;
  s.Clients = U64(c, "clients");
  s.Connecting = U64(c, "connecting");
  s.RampFigure = U32(c, "ramp_ms");
  s.AllEstablishedMs = Moment(c, "established_ms");
  s.AllRepliedMs = Moment(c, "all_replied_ms");
  s.ConnectsMade = U64(c, "connects_made");
  s.SentCount = U64(c, "sent_count");
  s.SentBytes = U64(c, "sent_bytes");
  s.OkCount = U64(c, "ok_count");
  s.OkBytes = U64(c, "ok_bytes");
  s.InfoCount = U64(c, "info_count");
  s.InfoBytes = U64(c, "info_bytes");
  s.GotCount = U64(c, "got_count");
  s.GotBytes = U64(c, "got_bytes");
  s.ErrorReplies = U64(c, "error_replies");
  s.ErrorReplyBytes = U64(c, "error_reply_bytes");
  s.UnnamedInfos = U64(c, "unnamed_infos");
  s.EarlyArrivals = U64(c, "early_arrivals");
  s.FirstReplies = U32(c, "first_replies");
  s.LastFirstReplyMs = U32(c, "last_first_reply_ms");
  s.Churned = U64(c, "churned");
  s.Target = static_cast<int64_t>(U64(c, "target"));
  // Float milliseconds back to whole microseconds: 2.5 ms gives 2500.
  if (report.contains("early_arrival_earliest_ms") && report["early_arrival_earliest_ms"].is_number())
    s.EarliestArrivalMicros = std::llround(report["early_arrival_earliest_ms"].get<double>() * 1000.0);

  const Json& e = report.contains("errors") ? report["errors"] : empty;
  TLostConnections& lost = s.Lost;
  lost.ConnectRefused = U32(e, "connect_refused");
  lost.ConnectTimedOut = U32(e, "connect_timeout");
  lost.Reset = U32(e, "reset");
  lost.ClosedByServer = U32(e, "closed_by_server");
  lost.BadHeader = U32(e, "bad_header");
  lost.ReplyTimeout = U32(e, "reply_timeout");
  lost.BindFailed = U32(e, "bind_failed");
  lost.NoSocket = U32(e, "no_socket");
  // The HTTP status cause total is the sum of the per-code counts, not a field of its own.
  if (e.contains("http_status")) lost.HttpStatus = ByCode(e["http_status"], lost.HttpStatusByCode);
  lost.Other = U32(e, "other");
  // Here the per-code sum is dropped; other keeps the count read just above.
  if (e.contains("other_by_code")) ByCode(e["other_by_code"], lost.OtherByCode);

  if (report.contains("latency") && report["latency"].is_object())
    for (const std::string_view metric : kLatencyMetricNames) {
      // Each distribution is looked up under its name plus _ms; one absent from the report stays
      // empty.
      const std::string key = std::string(metric) + "_ms";
      // The snapshot is ours to fill; the lookup by name only hands its members out as const.
      TLatencyHistogram* histogram = const_cast<TLatencyHistogram*>(LatencyMetric(s.Latency, metric));
      // Converted into nlohmann::json, the type handed to AddHistogramJson here.
      if (report["latency"].contains(key)) AddHistogramJson(nlohmann::json(report["latency"][key]), *histogram);
    }

  if (report.contains("publishes") && report["publishes"].is_object()) {
    const Json& p = report["publishes"];
    // The presence of a publishes object turns publishing on, even when all its counts are 0.
    s.Publishes.On = true;
    s.Publishes.Sent = U32(p, "sent");
    s.Publishes.Succeeded = U32(p, "succeeded");
    s.Publishes.Failed = U32(p, "failed");
    s.Publishes.Unmatched = U32(p, "unmatched");
    // Each cause is read back through U32, so a count that is not a number becomes 0.
    if (p.contains("failed_by") && p["failed_by"].is_object())
      for (const auto& [cause, count] : p["failed_by"].items()) s.Publishes.FailedBy[cause] = U32(p["failed_by"], cause.c_str());
  }

  // Fetched once, so every info line and counter label below uses the same formats.
  const platform::LocaleFormats& formats = platform::CurrentLocaleFormats();
  if (report.contains("infos") && report["infos"].is_array())
    for (const Json& i : report["infos"]) {
      TInfoListData info;
      info.Info = i.value("info", std::string());
      info.Canceled = i.value("canceled", false);
      info.Count = U32(i, "count");
      info.FirstTick = U32(i, "first_ms");
      info.LastTick = U32(i, "last_ms");
      info.MaxPerSecond = static_cast<int64_t>(U64(i, "max_per_second"));
      // Each info becomes one memo line; an absent id gives an empty ID text.
      f.Status.MemoLines.push_back(InfoLine(IdText(i.value("id", Json(""))), info, formats));
    }

  TClientFigures clients;
  clients.Established = static_cast<uint32_t>(s.Clients);
  clients.Connecting = s.Connecting;
  // elapsed_ms is read from the report's top level, not from counters.
  clients.SinceStartMs = U32(report, "elapsed_ms");
  clients.AllEstablishedMs = s.AllEstablishedMs;
  f.Status.Established = EstablishedText(clients);
  // The labels wrap at 32 bits, as the window's always have; the Totals line has the whole.
  const auto shown = [](uint64_t total) { return static_cast<uint32_t>(total); };
  f.Status.Oks = CounterLabel("OK", shown(s.OkCount), shown(s.OkBytes), formats);
  f.Status.Infos = CounterLabel("Infos", shown(s.InfoCount), shown(s.InfoBytes), formats);
  f.Status.Got = CounterLabel("Got", shown(s.GotCount), shown(s.GotBytes), formats);
  f.Status.Sent = CounterLabel("Sent", shown(s.SentCount), shown(s.SentBytes), formats);

  // The summary's target comes from the settings' connections, apart from the counters' target
  // read above; a report without settings gives 0.
  f.Target = report.contains("settings") ? static_cast<int64_t>(U64(report["settings"], "connections")) : 0;
  if (report.contains("thresholds") && report["thresholds"].is_array())
    for (const Json& t : report["thresholds"]) {
      TThresholdOutcome o;
      o.Rule.Option = t.value("option", std::string());
      o.Rule.Text = t.value("limit", std::string());
      o.Rule.Measure = t.value("measure", std::string());
      // The sense comes from the option's name: one starting with --min- is a lower limit, and any
      // other is an upper one.
      o.Rule.Sense = o.Rule.Option.rfind("--min-", 0) == 0 ? TThresholdSense::AtLeast : TThresholdSense::AtMost;
      o.Limit = t.contains("bound") && t["bound"].is_number() ? t["bound"].get<double>() : 0;
      // Without a numeric actual the outcome has no values, and Actual is 0.
      o.NoValues = !t.contains("actual") || !t["actual"].is_number();
      o.Actual = o.NoValues ? 0 : t["actual"].get<double>();
      // An absent passed field counts as not passed, so the threshold is reported as crossed.
      o.Crossed = !t.value("passed", false);
      f.Thresholds.push_back(std::move(o));
    }
  return f;
}
