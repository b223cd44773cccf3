/*
 * Builds one JSON Lines record for one interval out of two driver snapshots taken at its start and
 * its end. Gauges (connected, connecting, target) come from the later snapshot alone. Churned
 * clients, lost clients by cause and the counters are differences between the two snapshots, and
 * the counters are turned into per-second rates over the interval. The record is returned compact
 * and without a line end, so the caller adds the newline.
 */
#include "app/headless/SeriesLine.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/headless/JsonValues.h"
#include "app/headless/LatencyReport.h"
#include "driver/SnapshotRates.h"

std::string SeriesLine(const TDriverSnapshot& before, const TDriverSnapshot& now, std::chrono::milliseconds elapsed,
                       std::chrono::milliseconds span) {
  // Each rate divides a count over the interval by span and rounds the result, so 500 infos over a
  // 2000 ms span give 250.
  const auto rate = [&](double count) { return RoundedFigure(PerSecond(count, span)); };
  const TLostConnections& a = before.Lost;
  const TLostConnections& b = now.Lost;
  nlohmann::ordered_json line;
  // elapsed is measured from the start of the run and only labels the line; span is the
  // denominator of every rate below.
  line["elapsed_ms"] = elapsed.count();
  line["interval_ms"] = span.count();
  line["connected"] = now.Clients;
  line["connecting"] = now.Connecting;
  line["target"] = now.Target;
  line["churned"] = now.Churned - before.Churned;
  line["replies_per_s"] = rate(static_cast<double>(RepliesBetween(before, now)));
  line["infos_per_s"] = rate(CounterDelta(before.InfoCount, now.InfoCount));
  line["sent_bytes_per_s"] = rate(CounterDelta(before.SentBytes, now.SentBytes));
  // Both received byte counts are added into one figure, so the line carries no separate byte
  // rates for OK replies and info replies.
  line["received_bytes_per_s"] =
      rate(CounterDelta(before.OkBytes, now.OkBytes) +
           static_cast<double>(CounterDelta(before.InfoBytes, now.InfoBytes)));
  // "total" is the difference of the two Total() values rather than a sum of the causes listed
  // below it.
  line["lost"] = {
      {"total", b.Total() - a.Total()},
      {"connect_refused", b.ConnectRefused - a.ConnectRefused},
      {"connect_timeout", b.ConnectTimedOut - a.ConnectTimedOut},
      {"reset", b.Reset - a.Reset},
      {"closed_by_server", b.ClosedByServer - a.ClosedByServer},
      {"bad_header", b.BadHeader - a.BadHeader},
      {"reply_timeout", b.ReplyTimeout - a.ReplyTimeout},
      {"bind_failed", b.BindFailed - a.BindFailed},
      {"no_socket", b.NoSocket - a.NoSocket},
      {"tls_failed", b.TlsFailed - a.TlsFailed},
      {"http_status", b.HttpStatus - a.HttpStatus},
      {"other", b.Other - a.Other},
  };
  line["latency"] = LatencyJson(IntervalLatency(before.Latency, now.Latency));
  return line.dump();
}
