/*
 * Renders a driver snapshot as a Prometheus text page. DriverMetricsText writes gauges for the run
 * and the clients' states, counters for traffic and replies, the lost-client families through
 * LostClientsMetrics, and one histogram per latency distribution. PrometheusHistogram maps each
 * distribution's fine microsecond buckets onto the fixed bounds in kLatencyBoundsSeconds.
 * Everything is read from the snapshot passed in and nothing is kept between calls, so each call
 * builds a complete page.
 */
#include "app/headless/DriverMetrics.h"

#include <cmath>
#include <iterator>
#include <vector>

// Must stay ascending: the bucket walk below only ever moves its bound index forward.
const double kLatencyBoundsSeconds[20] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                          0.25,   0.5,     1,      2.5,   5,      10,    30,   60,    120,  300};

TPrometheusText::THistogram PrometheusHistogram(const TLatencyHistogram& histogram) {
  TPrometheusText::THistogram out;
  out.Bounds.assign(std::begin(kLatencyBoundsSeconds), std::end(kLatencyBoundsSeconds));
  // One slot per bound; values above the last bound land in no slot and show only in Count.
  out.Cumulative.assign(out.Bounds.size(), 0);
  double sumMicros = 0;
  uint64_t count = 0;
  // The bounds in whole µs, as the buckets are: 0.0001 * 1e6 need not be exactly 100.
  std::vector<uint64_t> boundMicros;
  // For example 0.00025 becomes 250 and 2.5 becomes 2500000; rounding absorbs a product that falls
  // just short of the whole number.
  for (const double b : out.Bounds) boundMicros.push_back(static_cast<uint64_t>(std::llround(b * 1e6)));
  size_t bound = 0;
  for (size_t b = 0; b < TLatencyHistogram::kBuckets; ++b) {
    const uint64_t n = histogram.CountIn(b);
    // Empty buckets add nothing, and the bound index need not move for them.
    if (n == 0) continue;
    const uint64_t lowest = TLatencyHistogram::LowestIn(b);
    // A bucket holds LowestIn up to LowestIn plus its width minus one; its midpoint stands in for
    // every value when the sum is taken.
    const uint64_t highest = lowest + TLatencyHistogram::WidthOf(b) - 1;
    sumMicros += static_cast<double>(n) * static_cast<double>(lowest + TLatencyHistogram::WidthOf(b) / 2);
    count += n;
    // Buckets come in ascending order: the first bound that holds this one holds all after.
    while (bound < boundMicros.size() && highest > boundMicros[bound]) ++bound;
    // A bucket whose highest value is 300 µs passes the 100 and 250 bounds and is counted under
    // 500 µs (index 2). Past 300 s the index equals the size, so the bucket adds to Count but to
    // no bound.
    if (bound < out.Bounds.size()) out.Cumulative[bound] += n;
  }
  // Counts per bound so far; cumulative from here.
  for (size_t i = 1; i < out.Cumulative.size(); ++i) out.Cumulative[i] += out.Cumulative[i - 1];
  // The count from the buckets themselves, so +Inf is never below a bound's count.
  out.Count = count;
  // Microseconds back to seconds, the unit the bounds use.
  out.Sum = sumMicros / 1e6;
  return out;
}

namespace {
// Writes three counter families: the totals by cause, then the status codes and the socket error
// numbers, each as a family of its own.
void LostClientsMetrics(TPrometheusText& page, const TLostConnections& lost) {
  page.CounterFamily("loadwright_clients_lost_total", "Clients lost to the server or the network, each once, by cause.");
  const std::pair<const char*, uint32_t> causes[] = {
      {"connect_refused", lost.ConnectRefused}, {"connect_timeout", lost.ConnectTimedOut},
      {"reset", lost.Reset},                    {"closed_by_server", lost.ClosedByServer},
      {"bad_header", lost.BadHeader},           {"reply_timeout", lost.ReplyTimeout},
      {"bind_failed", lost.BindFailed},         {"no_socket", lost.NoSocket},
      {"tls_failed", lost.TlsFailed},           {"http_status", lost.HttpStatus},
      {"other", lost.Other}};
  // Every cause gets a sample, zero included, so each page lists the same label values.
  for (const auto& [cause, count] : causes) page.Sample(uint64_t{count}, {{"cause", cause}});
  // The breakdowns are families of their own: summed with the above they would count twice.
  page.CounterFamily("loadwright_clients_lost_http_status_total",
                     "Clients lost to a reply whose status was not 2xx, by status code.");
  // Only codes present in the map appear, each labelled with its decimal text.
  for (const auto& [code, count] : lost.HttpStatusByCode) page.Sample(uint64_t{count}, {{"code", std::to_string(code)}});
  page.CounterFamily("loadwright_clients_lost_socket_error_total",
                     "Clients lost to any other socket error, by error number.");
  for (const auto& [code, count] : lost.OtherByCode) page.Sample(uint64_t{count}, {{"code", std::to_string(code)}});
}
}  // namespace

std::string DriverMetricsText(const TDriverSnapshot& s, int64_t target, std::chrono::milliseconds elapsed,
                              bool running) {
  TPrometheusText page;
  page.Gauge("loadwright_run_active", "1 while the load test runs, 0 once it has stopped (the figures are its final ones).",
             running ? 1.0 : 0.0);
  page.Gauge("loadwright_run_elapsed_seconds", "Time since the load test started.",
             static_cast<double>(elapsed.count()) / 1000.0);
  page.Gauge("loadwright_clients_target", "Clients the load test keeps connected.", static_cast<double>(target));
  page.GaugeFamily("loadwright_clients", "Clients now, by state.");
  page.Sample(static_cast<double>(s.Clients), {{"state", "established"}});
  page.Sample(static_cast<double>(s.Connecting), {{"state", "connecting"}});
  page.Sample(static_cast<double>(s.Closing), {{"state", "closing"}});
  // Both moments are written only once they are reached; until then the gauges are left off the
  // page rather than shown as 0.
  if (s.AllEstablishedMs)
    page.Gauge("loadwright_all_established_seconds", "Time from the start until every client was established at once.",
               *s.AllEstablishedMs / 1000.0);
  if (s.AllRepliedMs)
    page.Gauge("loadwright_all_replied_seconds", "Time from the start until every client had had a reply.",
               *s.AllRepliedMs / 1000.0);
  page.Counter("loadwright_connects_total", "Connects that succeeded.", s.ConnectsMade);
  page.Counter("loadwright_first_replies_total", "Clients that have had a reply (replacements included).",
               uint64_t{s.FirstReplies});
  page.Counter("loadwright_requests_sent_total", "Requests written to the server.", s.SentCount);
  page.Counter("loadwright_sent_bytes_total", "Bytes of the requests written.", s.SentBytes);
  page.CounterFamily("loadwright_replies_total",
                     "Replies received, by kind: ok (an OK), info (any other 2xx reply), error (a status not 2xx).");
  page.Sample(s.OkCount, {{"kind", "ok"}});
  page.Sample(s.InfoCount, {{"kind", "info"}});
  page.Sample(s.ErrorReplies, {{"kind", "error"}});
  page.CounterFamily("loadwright_received_bytes_total", "Bytes of the replies received, by kind.");
  page.Sample(s.OkBytes, {{"kind", "ok"}});
  page.Sample(s.InfoBytes, {{"kind", "info"}});
  page.Sample(s.ErrorReplyBytes, {{"kind", "error"}});
  page.Counter("loadwright_unnamed_infos_total", "Info lines without an ID.", s.UnnamedInfos);
  page.Counter("loadwright_early_arrivals_total", "Stamped info arrivals before their stamp: the clocks disagree.",
               s.EarlyArrivals);
  LostClientsMetrics(page, s.Lost);
  // Only runs that publish on their own get this family; other runs leave it off the page rather
  // than showing zeros.
  if (s.Publishes.On) {
    page.CounterFamily("loadwright_publishes_total", "The run's own publishes, by outcome.");
    page.Sample(uint64_t{s.Publishes.Succeeded}, {{"outcome", "succeeded"}});
    page.Sample(uint64_t{s.Publishes.Failed}, {{"outcome", "failed"}});
  }
  // Refers to the snapshot's histograms in place; the array lives only for this call.
  const struct {
    const TLatencyHistogram& histogram;
    const char* name;
    const char* help;
  } distributions[] = {
      {s.Latency.Connect, "loadwright_connect_seconds", "Connect issued to connected."},
      {s.Latency.FirstReply, "loadwright_first_reply_seconds", "Connected to the client's first reply."},
      {s.Latency.Reply, "loadwright_reply_seconds", "Request to reply, for the requests the server answers at once."},
      {s.Latency.DeliverySpread, "loadwright_delivery_spread_seconds",
       "Each arrival of an info after its first arrival at any client."},
      {s.Latency.PublishToArrival, "loadwright_publish_to_arrival_seconds",
       "An info's publish (its stamp, or the run's own publish) to each arrival."},
      {s.Latency.TlsHandshake, "loadwright_tls_handshake_seconds", "TCP connected to TLS session established (--tls)."},
  };
  // Each distribution is converted on its own; an empty one gives all-zero cumulative counts, a
  // count of 0 and a sum of 0.
  for (const auto& d : distributions) page.Histogram(d.name, d.help, PrometheusHistogram(d.histogram));
  return page.Text();
}
