#include "sim/SimCounters.h"

#include <cstdio>

namespace {
std::string Fixed(double value) {
  char buf[64];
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
  std::string out = "{\"elapsed_s\":" + Fixed(elapsed);
  auto num = [&](const char* name, uint64_t value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
  };
  out += ",\"connections\":{\"accepted\":" + std::to_string(c.accepted) + ",\"open\":" + std::to_string(c.open) +
         ",\"peak_open\":" + std::to_string(c.peakOpen) + "}";
  num("clients", c.clients);
  out += ",\"requests\":{\"total\":" + std::to_string(c.TotalRequests());
  for (int k = 0; k < kRequestKindCount; ++k)
    out += ",\"" + std::string(RequestKindName(static_cast<RequestKind>(k))) + "\":" + std::to_string(c.requests[k]);
  out += "}";
  out += ",\"registrations\":{\"answered_ok\":" + std::to_string(c.answeredOk) +
         ",\"answered_infos\":" + std::to_string(c.answeredInfos) + ",\"held\":" + std::to_string(c.held) +
         ",\"hold_expired\":" + std::to_string(c.holdExpired) + ",\"pushed\":" + std::to_string(c.pushed) + "}";
  num("published", c.published);
  num("canceled", c.canceled);
  num("delivered", c.TotalDelivered());
  num("acknowledged", c.TotalAcknowledged());
  num("answers", c.TotalAnswers());
  num("unknown_acks", c.unknownAcks);
  num("unknown_answers", c.unknownAnswers);
  num("cookie_mismatches", c.cookieMismatches);
  num("token_mismatches", c.tokenMismatches);
  out += ",\"faults\":{\"total\":" + std::to_string(c.TotalFaults());
  for (int k = 1; k < kFaultKindCount; ++k)
    out += ",\"" + std::string(FaultKindName(static_cast<FaultKind>(k))) + "\":" + std::to_string(c.faults[k]);
  out += "}";
  out += ",\"infos\":[";
  bool first = true;
  for (const auto& [id, t] : c.infos) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(id) + ",\"published_at_s\":" + Fixed(t.publishedAt) +
           ",\"canceled\":" + (t.canceled ? "true" : "false") + ",\"delivered\":" + std::to_string(t.delivered) +
           ",\"acknowledged\":" + std::to_string(t.acknowledged) + ",\"answers\":" + std::to_string(t.answers) + "}";
  }
  out += "]}";
  return out;
}
