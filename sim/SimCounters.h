// What the server saw, for report lines while it runs and a JSON summary when it ends.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "sim/FaultKind.h"
#include "sim/RequestKind.h"

struct InfoTally {
  std::string idText;          // the ID clients see; empty: the key is the ID
  double publishedAt = 0;      // seconds since the server started
  int64_t publishedEpochMs = 0;  // wall clock of publishing, Unix ms (the info lines' stamp)
  bool canceled = false;
  uint64_t delivered = 0;     // info lines with this id sent (repeats included)
  uint64_t acknowledged = 0;  // clients that acknowledged the id for the first time
  uint64_t answers = 0;       // answer requests naming the id
};

struct SimCounters {
  uint64_t accepted = 0;  // connections accepted
  uint64_t open = 0;      // connections open now
  uint64_t peakOpen = 0;
  uint64_t clients = 0;   // clients known now
  std::array<uint64_t, kRequestKindCount> requests{};  // by RequestKind
  uint64_t answeredOk = 0;     // registrations answered "OK"
  uint64_t answeredInfos = 0;  // registrations answered with pending lines (at once or after a hold)
  uint64_t held = 0;           // registrations held
  uint64_t holdExpired = 0;    // held registrations answered "OK" when the hold time passed
  uint64_t pushed = 0;         // pending lines pushed unasked after an "OK"
  uint64_t published = 0;
  uint64_t publishedViaEndpoint = 0;  // of published: through POST /publish
  uint64_t canceled = 0;
  std::map<uint64_t, InfoTally> infos;  // by info key (publishing order)
  uint64_t unknownAcks = 0;             // acknowledged ids the server never published
  uint64_t unknownAnswers = 0;          // answers naming no published id
  uint64_t cookieMismatches = 0;
  uint64_t tokenMismatches = 0;
  std::array<uint64_t, kFaultKindCount> faults{};  // by FaultKind
  bool tls = false;             // the connections speak TLS (the figures below count)
  uint64_t tlsHandshakes = 0;   // handshakes that ended well
  uint64_t tlsResumed = 0;      // of them, resumed sessions
  uint64_t tlsFailed = 0;       // handshakes that failed (the connection was closed)

  uint64_t TotalRequests() const;
  uint64_t TotalFaults() const;
  uint64_t TotalDelivered() const;
  uint64_t TotalAcknowledged() const;
  uint64_t TotalAnswers() const;
};

// One line: elapsed seconds and the main figures, name=value separated by blanks.
std::string ReportLine(const SimCounters& counters, double elapsedSeconds);
// The whole picture as one line of JSON.
std::string SummaryJson(const SimCounters& counters, double elapsedSeconds);
