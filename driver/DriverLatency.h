// The latency distributions a load test keeps, recorded by the handlers without the client
// lock (each value is a few relaxed atomic adds) and read by reports at any time.
//
//   Connect         connect issued -> connected
//   FirstReply      connected -> the client's first reply
//   Reply           request -> reply, only for requests the server answers at once (see
//                   ResponseDialogue.cpp for which those are)
//   DeliverySpread  for every arrival of an info: its time after the info's first arrival at
//                   any client, over all infos (each info also keeps its own, in the info list)
//   TlsHandshake    TCP connected -> TLS session established, with --tls (the connect's own
//                   time leaves it out)
//   PublishToArrival for every arrival of an info carrying the server's publish stamp (the
//                   run's stamp item, epoch ms): the arrival's wall-clock time minus the stamp.
//                   An arrival before its stamp (the two clocks disagree) cannot be a time in a
//                   histogram: it is counted apart (TDriverState::EarlyArrivals).
//
// The info lines' NOW= is the server's local time in whole seconds, too coarse to measure
// publish -> arrival against: that needs a stamp of its own.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/LatencyHistogram.h"

struct TDriverLatency {
  TLatencyHistogram Connect;
  TLatencyHistogram FirstReply;
  TLatencyHistogram Reply;
  TLatencyHistogram DeliverySpread;
  TLatencyHistogram PublishToArrival;
  TLatencyHistogram TlsHandshake;

  // Back to empty at a Stop, with the counters; nothing records then.
  void Clear() {
    Connect.Clear();
    FirstReply.Clear();
    Reply.Clear();
    DeliverySpread.Clear();
    PublishToArrival.Clear();
    TlsHandshake.Clear();
  }
};

// The distributions by the names reports and thresholds give them, in report order.
inline constexpr std::string_view kLatencyMetricNames[] = {"connect", "first_reply", "reply", "delivery_spread",
                                                           "publish_to_arrival", "tls_handshake"};

// The histogram of a metric name; null for another name.
inline const TLatencyHistogram* LatencyMetric(const TDriverLatency& latency, std::string_view metric) {
  if (metric == "connect") return &latency.Connect;
  if (metric == "first_reply") return &latency.FirstReply;
  if (metric == "reply") return &latency.Reply;
  if (metric == "delivery_spread") return &latency.DeliverySpread;
  if (metric == "publish_to_arrival") return &latency.PublishToArrival;
  if (metric == "tls_handshake") return &latency.TlsHandshake;
  return nullptr;
}

// The wall clock in microseconds since the Unix epoch, for the server's publish stamps.
inline int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The monotonic clock in microseconds the distributions are measured with.
inline uint64_t SteadyMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The time from an earlier reading to a later one; 0 should the readings be out of order (a
// test's clock going back).
inline uint64_t MicrosSince(uint64_t earlier, uint64_t later) { return later > earlier ? later - earlier : 0; }

// A reading ago µs before now; 0 rather than a wrapped value should ago be longer than the
// clock has run (a test's clock starting at 0).
inline uint64_t MicrosBefore(uint64_t now, uint64_t ago) { return now > ago ? now - ago : 0; }
