#include "app/headless/SeriesLine.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/headless/JsonValues.h"

namespace {
// Unsigned subtraction is modular: a counter that wrapped once since before still gives the
// right difference.
uint32_t Delta(uint32_t before, uint32_t now) { return now - before; }
}  // namespace

std::string SeriesLine(const TDriverSnapshot& before, const TDriverSnapshot& now, std::chrono::milliseconds elapsed,
                       std::chrono::milliseconds span) {
  const double seconds = span.count() > 0 ? static_cast<double>(span.count()) / 1000.0 : 1.0;
  const auto rate = [&](double count) { return RoundedFigure(count / seconds); };
  const TLostConnections& a = before.Lost;
  const TLostConnections& b = now.Lost;
  nlohmann::ordered_json line;
  line["elapsed_ms"] = elapsed.count();
  line["interval_ms"] = span.count();
  line["connected"] = now.Clients;
  line["replies_per_s"] = rate(Delta(before.OkCount, now.OkCount) + static_cast<double>(Delta(before.InfoCount, now.InfoCount)));
  line["infos_per_s"] = rate(Delta(before.InfoCount, now.InfoCount));
  line["sent_bytes_per_s"] = rate(Delta(before.SentBytes, now.SentBytes));
  line["received_bytes_per_s"] =
      rate(Delta(before.OkBytes, now.OkBytes) + static_cast<double>(Delta(before.InfoBytes, now.InfoBytes)));
  line["lost"] = {
      {"total", b.Total() - a.Total()},
      {"connect_refused", b.ConnectRefused - a.ConnectRefused},
      {"connect_timeout", b.ConnectTimedOut - a.ConnectTimedOut},
      {"reset", b.Reset - a.Reset},
      {"closed_by_server", b.ClosedByServer - a.ClosedByServer},
      {"bad_header", b.BadHeader - a.BadHeader},
      {"reply_timeout", b.ReplyTimeout - a.ReplyTimeout},
      {"bind_failed", b.BindFailed - a.BindFailed},
      {"other", b.Other - a.Other},
  };
  return line.dump();
}
