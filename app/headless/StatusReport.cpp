/*
 * Renders a run's figures as console text and as the JSON report. The print functions write the
 * window labels and the memo lines sorted by id. The *Line functions each build one summary line,
 * and some of them return an empty string when there is nothing to say. JsonReport assembles the
 * full report from the options, a snapshot, the status texts and the run facts, working on sorted
 * copies so that the caller's data stays untouched. Every text is converted from Latin-1 to UTF-8
 * and then dumped as ASCII with escapes.
 */
#include "app/headless/StatusReport.h"

#include "app/headless/HistogramJson.h"
#include "app/headless/InfoOrder.h"
#include "app/headless/LatencyReport.h"
#include "app/headless/JsonValues.h"
#include "cli/CommandLine.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

void PrintStatus(std::ostream& out, const std::string& heading, const TStatusTexts& status) {
  // The console counts a client as connected once its connect has completed; the window's
  // label, which counts connecting clients too, goes into the report's status block as it is.
  out << heading << "\n" << status.Established << "\n" << status.Oks << "\n" << status.Infos << "\n" << status.Sent << "\n";
  // The memo lines are sorted on a copy because status is const.
  std::vector<std::string> memo = status.MemoLines;
  SortMemoLinesById(memo);
  for (const std::string& line : memo) out << line << "\n";
  out.flush();
}

// Prints only the memo lines that changed.Take returns and sets unchanged to the number it left
// out; 3 gives "(3 info lines unchanged)" and 1 gives "(1 info line unchanged)".
void PrintIntervalStatus(std::ostream& out, const std::string& heading, const TStatusTexts& status,
                         TChangedLines& changed) {
  out << heading << "\n" << status.Established << "\n" << status.Oks << "\n" << status.Infos << "\n" << status.Sent << "\n";
  std::vector<std::string> memo = status.MemoLines;
  SortMemoLinesById(memo);
  size_t unchanged = 0;
  for (const std::string& line : changed.Take(memo, unchanged)) out << line << "\n";
  if (unchanged > 0) out << "(" << unchanged << " info line" << (unchanged == 1 ? "" : "s") << " unchanged)\n";
  out.flush();
}

std::string JsonString(const std::string& text) { return nlohmann::json(Latin1ToUtf8(text)).dump(-1, ' ', true); }

namespace {
// " (503: 2, 404: 1)" after a count; nothing for no codes.
std::string ByCodeText(const std::map<uint32_t, uint32_t>& byCode) {
  // text.size() > 2 tells whether an entry already follows " (", so the first entry gets no comma.
  // The map orders by code, so {404:1, 503:2} gives " (404: 1, 503: 2)".
  if (byCode.empty()) return {};
  std::string text = " (";
  for (const auto& [code, count] : byCode)
    text += (text.size() > 2 ? ", " : "") + std::to_string(code) + ": " + std::to_string(count);
  return text + ")";
}
}  // namespace

// Each of the two by-code breakdowns follows its own count: HTTP status codes after "http status"
// and other codes after "other".
std::string LostConnectionsLine(const TLostConnections& lost) {
  std::ostringstream line;
  line << "Errors: connect refused " << lost.ConnectRefused << ", connect timeout " << lost.ConnectTimedOut
       << ", reset " << lost.Reset << ", closed by server " << lost.ClosedByServer << ", bad header "
       << lost.BadHeader << ", reply timeout " << lost.ReplyTimeout << ", bind failed " << lost.BindFailed
       << ", no socket " << lost.NoSocket << ", tls failed " << lost.TlsFailed << ", http status " << lost.HttpStatus << ByCodeText(lost.HttpStatusByCode)
       << ", other " << lost.Other << ByCodeText(lost.OtherByCode);
  return line.str();
}

std::string TotalsLine(const TDriverSnapshot& s) {
  std::ostringstream line;
  // Received bytes are the sum of OK bytes and info bytes, matching the two reply counts shown
  // before them.
  line << "Totals: sent " << s.SentCount << " requests, " << s.SentBytes << " bytes; received " << s.OkCount
       << " OK, " << s.InfoCount << " info replies, " << s.OkBytes + s.InfoBytes << " bytes";
  // Replies that were no reply the dialogue could use: their own figures, never in the above.
  if (s.ErrorReplies > 0) line << "; " << s.ErrorReplies << " error replies, " << s.ErrorReplyBytes << " bytes";
  return line.str();
}

std::string PublishesLine(const TDriverSnapshot& s) {
  // Returns an empty string when publishing is off.
  if (!s.Publishes.On) return {};
  const TPublishFigures& p = s.Publishes;
  std::string line = "Publishes: " + std::to_string(p.Sent) + " sent, " + std::to_string(p.Succeeded) + " succeeded, " +
                     std::to_string(p.Failed) + " failed";
  // The entry whose cause equals the first key opens the parenthesis and every later entry gets a
  // comma; the closing parenthesis is added only when there was an entry.
  for (const auto& [cause, count] : p.FailedBy) line += (cause == p.FailedBy.begin()->first ? " (" : ", ") + cause + " " + std::to_string(count);
  if (!p.FailedBy.empty()) line += ")";
  if (p.Unmatched > 0) line += ", " + std::to_string(p.Unmatched) + " without an id to match arrivals by";
  return line;
}

// Returns an empty string when no arrival came early.
std::string EarlyArrivalsLine(const TDriverSnapshot& s) {
  if (s.EarlyArrivals == 0) return {};
  char line[200];
  std::snprintf(line, sizeof line,
                "publish_to_arrival: %llu arrivals came before their stamp, the earliest %.3f ms before: the "
                "server's clock is ahead of this machine's",
                static_cast<unsigned long long>(s.EarlyArrivals), -static_cast<double>(s.EarliestArrivalMicros) / 1000.0);
  return line;
}

std::string ClientsLine(const TDriverSnapshot& s, int64_t target) {
  std::ostringstream line;
  line << "Clients: " << s.Clients << " established, " << s.Connecting << " connecting; ";
  // The target is passed in separately; an unset AllEstablishedMs yields the "never all" wording.
  if (s.AllEstablishedMs)
    line << "all " << target << " established in " << *s.AllEstablishedMs << " ms";
  else
    line << "never all " << target << " established";
  if (s.AllRepliedMs) line << ", all replied in " << *s.AllRepliedMs << " ms";
  line << "; " << s.UnnamedInfos << " info lines without an ID";
  // Closed by the run on purpose and replaced: never among the lost.
  if (s.Churned > 0) line << "; " << s.Churned << " churned";
  return line.str();
}

std::string JsonReport(const TProgramOptions& options, const TDriverSnapshot& snapshot, const TStatusTexts& texts,
                       std::chrono::milliseconds elapsed, const TRunFacts& facts) {
  using Json = nlohmann::ordered_json;
  // The snapshot and status texts are copied so that sorting by id does not touch the caller's
  // data; ordered_json keeps the keys in insertion order.
  TDriverSnapshot s = snapshot;
  SortInfosById(s.Infos);
  TStatusTexts status = texts;
  SortMemoLinesById(status.MemoLines);
  const TSettingsValues& v = options.Settings;

  Json settings = {
      {"server", Latin1ToUtf8(v.ServerAddresses)},
      {"port", NumberOrText(v.ServerPort)},
      {"connections", NumberOrText(v.ConnectionCount)},
      {"login_link_mode", v.LoginLinkMode},
  };
  // The control keeps a placeholder text while the mode is off: no link was in force then.
  if (v.LoginLinkMode) settings["login_link"] = Latin1ToUtf8(v.LoginLink);
  settings["send_answer"] = v.SendAnswer;
  settings["user"] = Latin1ToUtf8(v.UserName);
  settings["computer"] = Latin1ToUtf8(v.ComputerName);
  settings["domain"] = Latin1ToUtf8(v.Domain);
  settings["duration_ms"] = options.Duration.count();
  settings["interval_ms"] = options.Interval.count();
  settings["reply_timeout_s"] = v.ReplyTimeOutSeconds;
  settings["max_held_bytes"] = v.MaxHeldResponseBytes;
  if (!v.SourceAddresses.empty()) settings["source"] = Latin1ToUtf8(v.SourceAddresses);
  // The load's shape as given: the whole load's, the same in every shard's report.
  settings["tick_ms"] = v.Shape.TickMs;
  if (!options.RampRateText.empty()) settings["ramp_rate"] = options.RampRateText;
  if (!options.StagesText.empty()) settings["stages"] = options.StagesText;
  if (!options.ChurnText.empty()) settings["churn"] = options.ChurnText;
  settings["tls"] = v.Tls.On;
  if (v.Tls.On) {
    settings["tls_verify"] = v.Tls.Verify;
    if (!v.Tls.CaFile.empty()) settings["tls_ca"] = Latin1ToUtf8(v.Tls.CaFile);
    if (!v.Tls.ServerName.empty()) settings["tls_server_name"] = Latin1ToUtf8(v.Tls.ServerName);
    settings["tls_resume"] = v.Tls.Resume;
  }

  Json report;
  report["version"] = kLoadwrightVersion;
  // A default-constructed time point means the start is unknown, and then the key is left out.
  // MergeReports uses "started_at" to place shards on one timeline.
  if (facts.StartedAt != std::chrono::system_clock::time_point{}) report["started_at"] = IsoUtcText(facts.StartedAt);
  report["stop_reason"] = facts.StopReason;
  report["settings"] = std::move(settings);
  // A shard's settings are its own share and user-id base; this is the whole it is part of.
  if (options.Shard)
    report["shard"] = {{"index", options.Shard->Shard.Index},
                       {"count", options.Shard->Shard.Count},
                       {"connections", options.Shard->TotalClients},
                       {"user", Latin1ToUtf8(options.Shard->User)}};
  report["elapsed_ms"] = elapsed.count();
  Json thresholds = Json::array();
  // Entries are pushed in the order of facts.Thresholds, and the loop below relies on that order
  // to add a "reason" to entry i.
  for (const TThresholdOutcome& t : facts.Thresholds)
    thresholds.push_back({{"option", t.Rule.Option},
                          {"limit", t.Rule.Text},
                          {"measure", t.Rule.Measure},
                          {"bound", RoundedFigure(t.Limit)},
                          {"actual", ActualFigure(t)},
                          {"passed", !t.Crossed}});
  // A distribution without values has no figure to compare: said in words, never as a 0.
  for (size_t i = 0; i < facts.Thresholds.size(); ++i)
    if (facts.Thresholds[i].NoValues) thresholds[i]["reason"] = kNoValues;
  report["thresholds"] = std::move(thresholds);
  // An unset moment is written as null, never as 0.
  const auto moment = [](const std::optional<uint32_t>& ms) { return ms ? Json(*ms) : Json(nullptr); };
  report["counters"] = {
      {"clients", s.Clients},         {"connecting", s.Connecting},     {"ramp_ms", s.RampFigure},
      {"established_ms", moment(s.AllEstablishedMs)},                   {"all_replied_ms", moment(s.AllRepliedMs)},
      {"connects_made", s.ConnectsMade},  {"target", s.Target},  {"churned", s.Churned},
      {"sent_count", s.SentCount},    {"sent_bytes", s.SentBytes},      {"ok_count", s.OkCount},
      {"ok_bytes", s.OkBytes},        {"info_count", s.InfoCount},      {"info_bytes", s.InfoBytes},
      {"got_count", s.GotCount},      {"got_bytes", s.GotBytes},        {"first_replies", s.FirstReplies},
      {"last_first_reply_ms", s.LastFirstReplyMs},
      {"unnamed_infos", s.UnnamedInfos},  {"early_arrivals", s.EarlyArrivals},  {"error_replies", s.ErrorReplies}, {"error_reply_bytes", s.ErrorReplyBytes},
      {"wire_bytes_sent", s.WireSentBytes}, {"wire_bytes_received", s.WireReceivedBytes},
  };
  // The TLS handshake counters appear only when TLS is on.
  if (v.Tls.On) {
    report["counters"]["tls_handshakes"] = s.TlsHandshakes;
    report["counters"]["tls_resumed"] = s.TlsResumed;
  }
  const TLostConnections& lost = s.Lost;
  // JSON object keys must be strings, so the numeric codes are converted to text.
  Json byCode = Json::object();
  for (const auto& [code, count] : lost.OtherByCode) byCode[std::to_string(code)] = count;
  Json byStatus = Json::object();
  for (const auto& [code, count] : lost.HttpStatusByCode) byStatus[std::to_string(code)] = count;
  // "http_status" holds the per-status counts keyed by code text, not the count itself; that count
  // goes into "total".
  report["errors"] = {
      {"total", lost.Total()},
      {"connect_refused", lost.ConnectRefused},
      {"connect_timeout", lost.ConnectTimedOut},
      {"reset", lost.Reset},
      {"closed_by_server", lost.ClosedByServer},
      {"bad_header", lost.BadHeader},
      {"reply_timeout", lost.ReplyTimeout},
      {"bind_failed", lost.BindFailed},
      {"no_socket", lost.NoSocket},
      {"tls_failed", lost.TlsFailed},
      {"http_status", std::move(byStatus)},
      {"other", lost.Other},
      {"other_by_code", std::move(byCode)},
  };
  Json infos = Json::array();
  for (const TInfoFigures& f : s.Infos)
    infos.push_back({{"id", InfoIdValue(f.Id)},
                     {"info", Latin1ToUtf8(f.Info)},
                     {"count", f.Count},
                     {"reached", f.Reached},
                     {"established_at_first", f.EstablishedAtFirst},
                     {"canceled", f.Canceled},
                     {"elapsed_ms", f.ElapsedMs},
                     {"first_ms", f.FirstMs},
                     {"last_ms", f.LastMs},
                     {"ms_per_info", RoundedFigure(f.MsPerInfo)},
                     {"per_second", f.PerSecond},
                     {"max_per_second", f.MaxPerSecond},
                     {"delivery_spread_ms", HistogramJson(f.Spread ? *f.Spread : TLatencyHistogram())}});
  // Entry i of infos matches s.Infos[i], because the array above was filled in the same order.
  // Publish figures are added only when a publish time or a publish-to-arrival distribution
  // exists.
  for (size_t i = 0; i < s.Infos.size(); ++i) {
    const TInfoFigures& f = s.Infos[i];
    if (f.PublishedMs == 0 && !f.PublishToArrival) continue;
    infos[i]["published_ms"] = f.PublishedMs;
    infos[i]["early_arrivals"] = f.EarlyArrivals;
    infos[i]["publish_to_arrival_ms"] = HistogramJson(f.PublishToArrival ? *f.PublishToArrival : TLatencyHistogram());
  }
  report["infos"] = std::move(infos);
  // The "publishes" block appears only when publishing was on.
  if (s.Publishes.On) {
    Json failedBy = Json::object();
    for (const auto& [cause, count] : s.Publishes.FailedBy) failedBy[cause] = count;
    report["publishes"] = {{"sent", s.Publishes.Sent},           {"succeeded", s.Publishes.Succeeded},
                           {"failed", s.Publishes.Failed},       {"unmatched", s.Publishes.Unmatched},
                           {"failed_by", std::move(failedBy)}};
  }
  report["latency"] = LatencyJson(s.Latency);
  // An arrival before its stamp has no place in a distribution of times: its count is with the
  // counters, and the earliest (a negative figure, ms) here.
  if (s.EarlyArrivals > 0)
    report["early_arrival_earliest_ms"] = RoundedFigure(static_cast<double>(s.EarliestArrivalMicros) / 1000.0);
  Json memo = Json::array();
  for (const std::string& line : status.MemoLines) memo.push_back(Latin1ToUtf8(line));
  // The status block holds the window labels as they are; merging leaves it out.
  report["status"] = {{"connected", Latin1ToUtf8(status.Connected)},
                      {"ok", Latin1ToUtf8(status.Oks)},
                      {"infos", Latin1ToUtf8(status.Infos)},
                      {"sent", Latin1ToUtf8(status.Sent)},
                      {"memo", std::move(memo)}};
  // ASCII only: whatever a reader assumes about the encoding, it reads the same texts.
  return report.dump(2, ' ', true) + "\n";
}
