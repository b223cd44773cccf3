/*
 * Turns a SimCounters snapshot into the two outputs of a run: ReportLine, a single line of
 * name=value pairs for periodic reports, and SummaryJson, the final JSON document with counts per
 * request kind and fault kind and one entry per info. The Total helpers add up the per-kind arrays
 * and the per-info tallies, and both outputs use them, so the report line and the summary agree on
 * their totals.
 */
#include "sim/SimCounters.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.h"

namespace {
// A plain decimal ID stays a number, as the summary always wrote IDs; any other ID (one
// brought to the publish endpoint) is written as its text.
nlohmann::ordered_json IdJson(const std::string& text) {
  uint64_t number = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), number);
  // Plain means non-empty, no leading zero and fully parsed into a uint64_t: "42" becomes 42,
  // while "042", "4a", "0" itself or a value past 2^64-1 stay text.
  const bool plain = !text.empty() && text[0] != '0' && r.ec == std::errc() && r.ptr == text.data() + text.size();
  return plain ? nlohmann::ordered_json(number) : nlohmann::ordered_json(text);
}

std::string Fixed(double value) {
  char buf[64];
  // Three decimals: 12.34567 becomes "12.346".
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}
}  // namespace

uint64_t SimCounters::TotalRequests() const {
  uint64_t n = 0;
  for (uint64_t v : requests) n += v;
  return n;
}

uint64_t SimCounters::TotalFaults() const {
  uint64_t n = 0;
  for (uint64_t v : faults) n += v;
  return n;
}

uint64_t SimCounters::TotalDelivered() const {
  uint64_t n = 0;
  for (const auto& [id, t] : infos) n += t.delivered;
  return n;
}

uint64_t SimCounters::TotalAcknowledged() const {
  uint64_t n = 0;
  for (const auto& [id, t] : infos) n += t.acknowledged;
  return n;
}

uint64_t SimCounters::TotalAnswers() const {
  uint64_t n = 0;
  for (const auto& [id, t] : infos) n += t.answers;
  return n;
}

std::string ReportLine(const SimCounters& c, double elapsed) {
  // Each field follows the elapsed time as name=value, separated by single spaces.
  std::string out = "report t=" + Fixed(elapsed);
  auto add = [&](const char* name, uint64_t value) {
    out += ' ';
    out += name;
    out += '=';
    out += std::to_string(value);
  };
  add("open", c.open);
  add("accepted", c.accepted);
  add("clients", c.clients);
  add("requests", c.TotalRequests());
  add("register", c.requests[static_cast<size_t>(RequestKind::Register)]);
  add("answer", c.requests[static_cast<size_t>(RequestKind::Answer)]);
  add("published", c.published);
  add("canceled", c.canceled);
  add("delivered", c.TotalDelivered());
  add("acknowledged", c.TotalAcknowledged());
  add("answers", c.TotalAnswers());
  add("held", c.held);
  add("pushed", c.pushed);
  add("cookie_mismatches", c.cookieMismatches);
  add("token_mismatches", c.tokenMismatches);
  add("faults", c.TotalFaults());
  return out;
}

std::string SummaryJson(const SimCounters& c, double elapsed) {
  using Json = nlohmann::ordered_json;
  // Seconds to the millisecond: finer digits are noise of the clock, not figures.
  const auto seconds = [](double value) { return std::round(value * 1000.0) / 1000.0; };
  Json out;
  out["version"] = kLoadwrightVersion;
  // Rounded to the millisecond: 12.3456 s is written as 12.346.
  out["elapsed_s"] = seconds(elapsed);
  out["connections"] = {{"accepted", c.accepted}, {"open", c.open}, {"peak_open", c.peakOpen}};
  out["clients"] = c.clients;
  Json requests;
  requests["total"] = c.TotalRequests();
  // One entry per request kind under its name, for every integer value from 0 up to
  // kRequestKindCount.
  for (int k = 0; k < kRequestKindCount; ++k) requests[std::string(RequestKindName(static_cast<RequestKind>(k)))] = c.requests[k];
  out["requests"] = std::move(requests);
  out["registrations"] = {{"answered_ok", c.answeredOk},
                          {"answered_infos", c.answeredInfos},
                          {"held", c.held},
                          {"hold_expired", c.holdExpired},
                          {"pushed", c.pushed}};
  out["published"] = c.published;
  out["published_via_endpoint"] = c.publishedViaEndpoint;
  out["canceled"] = c.canceled;
  out["delivered"] = c.TotalDelivered();
  out["acknowledged"] = c.TotalAcknowledged();
  out["answers"] = c.TotalAnswers();
  out["unknown_acks"] = c.unknownAcks;
  out["unknown_answers"] = c.unknownAnswers;
  out["cookie_mismatches"] = c.cookieMismatches;
  out["token_mismatches"] = c.tokenMismatches;
  Json faults;
  faults["total"] = c.TotalFaults();
  // Starts at index 1, so slot 0 gets no named entry, while total still adds every slot.
  for (int k = 1; k < kFaultKindCount; ++k) faults[std::string(FaultKindName(static_cast<FaultKind>(k)))] = c.faults[k];
  out["faults"] = std::move(faults);
  // The tls block is written only when tls is set, so summaries without it lack the key.
  if (c.tls) out["tls"] = {{"handshakes", c.tlsHandshakes}, {"resumed", c.tlsResumed}, {"failed", c.tlsFailed}};
  Json infos = Json::array();
  for (const auto& [id, t] : c.infos)
    infos.push_back({{"id", t.idText.empty() ? Json(id) : IdJson(t.idText)},
                     {"published_at_s", seconds(t.publishedAt)},
                     {"published_epoch_ms", t.publishedEpochMs},
                     {"canceled", t.canceled},
                     {"delivered", t.delivered},
                     {"acknowledged", t.acknowledged},
                     {"answers", t.answers}});
  out["infos"] = std::move(infos);
  return out.dump();
}
