// The driver's counters and per-info figures at one moment, for a final summary or report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/DriverLatency.h"
#include "driver/LostConnections.h"
#include "driver/Publisher.h"

// One info's figures for reports.
struct TInfoFigures {
  std::string Id;
  std::string Info;
  bool Canceled = false;
  uint32_t Count = 0;
  int32_t ElapsedMs = 0;      // LastTick - FirstTick
  uint32_t FirstMs = 0;       // ms from Start to the first arrival
  uint32_t LastMs = 0;        // ms from Start to the latest arrival
  double MsPerInfo = 0;       // ElapsedMs / Count
  int64_t PerSecond = 0;      // rounded 1000 / MsPerInfo; 0 without a rate
  int64_t MaxPerSecond = 0;
  uint32_t Reached = 0;             // clients it reached, each once
  uint32_t EstablishedAtFirst = 0;  // established clients when it first arrived
  int64_t PublishedMs = 0;          // the server's publish stamp, epoch ms; 0 without one
  uint32_t EarlyArrivals = 0;       // stamped arrivals before their stamp
  std::shared_ptr<const TLatencyHistogram> PublishToArrival;  // none without a stamped arrival
  // Its delivery spread: every arrival's time after its first (read live until the run stops).
  std::shared_ptr<const TLatencyHistogram> Spread;
};

struct TDriverSnapshot {
  size_t Clients = 0;      // established clients: their connect completed and they are still here
  size_t Connecting = 0;   // clients whose connect has not completed yet
  size_t Closing = 0;      // clients counted lost whose close is still under way
  uint32_t RampFigure = 0; // the window's ramp figure (records counted, frozen at a status tick)
  // Since Start, to the millisecond when it happened: until the target number of clients were
  // all established at once, and until all of them had had a reply; none until then.
  std::optional<uint32_t> AllEstablishedMs;
  std::optional<uint32_t> AllRepliedMs;
  uint64_t SentCount = 0, SentBytes = 0;  // true 64-bit totals; the window shows them wrapped at 32
  uint64_t OkCount = 0, OkBytes = 0;
  uint64_t InfoCount = 0, InfoBytes = 0;
  uint64_t GotCount = 0, GotBytes = 0;
  uint64_t ErrorReplies = 0, ErrorReplyBytes = 0;  // replies whose status was not 2xx
  // Bytes on the wire: with TLS the records, handshakes included; without it the texts above.
  uint64_t WireSentBytes = 0, WireReceivedBytes = 0;
  uint64_t TlsHandshakes = 0, TlsResumed = 0;  // handshakes that ended well, and of them resumed
  uint64_t UnnamedInfos = 0;  // info lines without an ID (counted as infos all the same)
  uint64_t EarlyArrivals = 0;        // stamped arrivals before their stamp: the clocks disagree
  int64_t EarliestArrivalMicros = 0; // the earliest of those (negative µs)
  uint64_t ConnectsMade = 0;  // connects that succeeded since the driver was made
  uint32_t FirstReplies = 0;      // clients that have had a reply since Start
  uint32_t LastFirstReplyMs = 0;  // ms from Start to the latest of those first replies; 0 without one
  TLostConnections Lost;          // clients lost since Start, by cause
  uint64_t Churned = 0;           // established clients the run closed and replaced (--churn); no loss
  int64_t Target = 0;             // the clients asked for now: the count setting, or the stages' target
                                  // (the main thread's snapshot; 0 before Start)
  TPublishFigures Publishes;      // the run's own publishes
  std::vector<TInfoFigures> Infos;
  TDriverLatency Latency;  // the run's distributions so far (copies)
};
