#include "app/headless/StatusReport.h"

#include "app/headless/InfoOrder.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

void PrintStatus(std::ostream& out, const std::string& heading, const TStatusTexts& status) {
  out << heading << "\n" << status.Connected << "\n" << status.Oks << "\n" << status.Infos << "\n" << status.Sent << "\n";
  std::vector<std::string> memo = status.MemoLines;
  SortMemoLinesById(memo);
  for (const std::string& line : memo) out << line << "\n";
  out.flush();
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {
std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}
const char* JsonBool(bool value) { return value ? "true" : "false"; }
}  // namespace

std::string LostConnectionsLine(const TLostConnections& lost) {
  std::ostringstream line;
  line << "Errors: connect refused " << lost.ConnectRefused << ", connect timeout " << lost.ConnectTimedOut
       << ", reset " << lost.Reset << ", closed by server " << lost.ClosedByServer << ", bad header "
       << lost.BadHeader << ", reply timeout " << lost.ReplyTimeout << ", other " << lost.Other;
  if (!lost.OtherByCode.empty()) {
    line << " (";
    const char* separator = "";
    for (const auto& [code, count] : lost.OtherByCode) {
      line << separator << code << ": " << count;
      separator = ", ";
    }
    line << ")";
  }
  return line.str();
}

std::string JsonReport(const TProgramOptions& options, const TDriverSnapshot& snapshot, const TStatusTexts& texts,
                       std::chrono::milliseconds elapsed) {
  TDriverSnapshot s = snapshot;
  SortInfosById(s.Infos);
  TStatusTexts status = texts;
  SortMemoLinesById(status.MemoLines);
  const TSettingsValues& v = options.Settings;
  std::ostringstream j;
  j << "{\n  \"settings\": {"
    << "\"server\": " << JsonString(v.ServerAddresses) << ", \"port\": " << JsonString(v.ServerPort)
    << ", \"connections\": " << JsonString(v.ConnectionCount) << ", \"login_link_mode\": " << JsonBool(v.LoginLinkMode)
    << ", \"login_link\": " << JsonString(v.LoginLink) << ", \"send_answer\": " << JsonBool(v.SendAnswer)
    << ", \"user\": " << JsonString(v.UserName) << ", \"computer\": " << JsonString(v.ComputerName)
    << ", \"domain\": " << JsonString(v.Domain) << ", \"duration_ms\": " << options.Duration.count()
    << ", \"interval_ms\": " << options.Interval.count() << ", \"reply_timeout_s\": " << v.ReplyTimeOutSeconds
    << ", \"max_held_bytes\": " << v.MaxHeldResponseBytes << "},\n";
  j << "  \"elapsed_ms\": " << elapsed.count() << ",\n";
  j << "  \"counters\": {"
    << "\"clients\": " << s.Clients << ", \"ramp_ms\": " << s.RampFigure << ", \"connects_made\": " << s.ConnectsMade
    << ", \"sent_count\": " << s.SentCount << ", \"sent_bytes\": " << s.SentBytes << ", \"ok_count\": " << s.OkCount
    << ", \"ok_bytes\": " << s.OkBytes << ", \"info_count\": " << s.InfoCount << ", \"info_bytes\": " << s.InfoBytes
    << ", \"got_count\": " << s.GotCount << ", \"got_bytes\": " << s.GotBytes
    << ", \"first_replies\": " << s.FirstReplies << ", \"last_first_reply_ms\": " << s.LastFirstReplyMs << "},\n";
  const TLostConnections& lost = s.Lost;
  j << "  \"errors\": {"
    << "\"total\": " << lost.Total() << ", \"connect_refused\": " << lost.ConnectRefused
    << ", \"connect_timeout\": " << lost.ConnectTimedOut << ", \"reset\": " << lost.Reset
    << ", \"closed_by_server\": " << lost.ClosedByServer << ", \"bad_header\": " << lost.BadHeader
    << ", \"reply_timeout\": " << lost.ReplyTimeout
    << ", \"other\": " << lost.Other << ", \"other_by_code\": {";
  {
    const char* separator = "";
    for (const auto& [code, count] : lost.OtherByCode) {
      j << separator << "\"" << code << "\": " << count;
      separator = ", ";
    }
  }
  j << "}},\n";
  j << "  \"infos\": [";
  for (size_t i = 0; i < s.Infos.size(); ++i) {
    const TInfoFigures& f = s.Infos[i];
    j << (i ? ",\n    " : "\n    ") << "{\"id\": " << JsonString(f.Id) << ", \"info\": " << JsonString(f.Info)
      << ", \"count\": " << f.Count << ", \"canceled\": " << JsonBool(f.Canceled) << ", \"elapsed_ms\": " << f.ElapsedMs
      << ", \"ms_per_info\": " << JsonNumber(f.MsPerInfo) << ", \"per_second\": " << f.PerSecond
      << ", \"max_per_second\": " << f.MaxPerSecond << "}";
  }
  j << (s.Infos.empty() ? "],\n" : "\n  ],\n");
  j << "  \"status\": {\"connected\": " << JsonString(status.Connected) << ", \"ok\": " << JsonString(status.Oks)
    << ", \"infos\": " << JsonString(status.Infos) << ", \"sent\": " << JsonString(status.Sent) << ", \"memo\": [";
  for (size_t i = 0; i < status.MemoLines.size(); ++i) j << (i ? ", " : "") << JsonString(status.MemoLines[i]);
  j << "]}\n}\n";
  return j.str();
}
