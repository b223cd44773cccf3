/*
 * Renders one SimCounters snapshot as a Prometheus text page and returns its text. Single figures
 * go in as gauges or counters; each labelled family is opened with CounterFamily and filled by the
 * Sample calls right after it, so those Sample calls must stay right after their family. The
 * figures kept per info are summed by the counters' Total methods.
 */
#include "sim/SimMetrics.h"

#include "metrics/PrometheusText.h"

std::string SimMetricsText(const SimCounters& c, double elapsedSeconds) {
  TPrometheusText page;
  page.Gauge("vanehub_sim_uptime_seconds", "Time since the server started.", elapsedSeconds);
  page.Counter("vanehub_sim_connections_accepted_total", "Connections accepted.", c.accepted);
  page.Gauge("vanehub_sim_connections_open", "Connections open now.", static_cast<double>(c.open));
  page.Gauge("vanehub_sim_connections_open_peak", "Most connections open at once.", static_cast<double>(c.peakOpen));
  page.Gauge("vanehub_sim_clients", "Clients known now.", static_cast<double>(c.clients));
  page.CounterFamily("vanehub_sim_requests_total", "Requests read, by kind.");
  // One sample per request kind, labelled with the kind's name, so every kind shows up even while
  // its count is zero.
  for (int k = 0; k < kRequestKindCount; ++k)
    page.Sample(c.requests[k], {{"kind", std::string(RequestKindName(static_cast<RequestKind>(k)))}});
  page.CounterFamily("vanehub_sim_registrations_answered_total",
                     "Registrations answered, by answer: ok, or infos (the pending lines, at once or after a hold).");
  page.Sample(c.answeredOk, {{"answer", "ok"}});
  page.Sample(c.answeredInfos, {{"answer", "infos"}});
  page.Counter("vanehub_sim_registrations_held_total", "Registrations held for an info.", c.held);
  page.Counter("vanehub_sim_holds_expired_total", "Held registrations answered OK when the hold time passed.",
               c.holdExpired);
  page.Counter("vanehub_sim_pushes_total", "Pending lines pushed unasked after an OK.", c.pushed);
  page.CounterFamily("vanehub_sim_infos_published_total", "Infos published, by source: schedule or endpoint.");
  // The schedule figure is derived: publishedViaEndpoint counts a part of published, so the rest
  // came from the schedule. For example, 10 published with 3 through the endpoint gives schedule 7
  // and endpoint 3.
  page.Sample(c.published - c.publishedViaEndpoint, {{"source", "schedule"}});
  page.Sample(c.publishedViaEndpoint, {{"source", "endpoint"}});
  page.Counter("vanehub_sim_infos_canceled_total", "Infos canceled.", c.canceled);
  // Summed over every info in the infos map, repeats included.
  page.Counter("vanehub_sim_info_lines_delivered_total", "Info lines sent to clients (repeats included).",
               c.TotalDelivered());
  page.Counter("vanehub_sim_infos_acknowledged_total", "First acknowledgements of an info by a client.",
               c.TotalAcknowledged());
  page.Counter("vanehub_sim_answers_total", "Answer requests naming a published info.", c.TotalAnswers());
  page.Counter("vanehub_sim_unknown_acks_total", "Acknowledged ids the server never published.", c.unknownAcks);
  page.Counter("vanehub_sim_unknown_answers_total", "Answers naming no published info.", c.unknownAnswers);
  page.Counter("vanehub_sim_cookie_mismatches_total", "Login-link requests whose cookies did not match.",
               c.cookieMismatches);
  page.Counter("vanehub_sim_token_mismatches_total", "Login-link requests whose token did not match.",
               c.tokenMismatches);
  page.CounterFamily("vanehub_sim_faults_total", "Faults played on purpose, by kind.");
  // Starts at kind 1, so the fault kind numbered 0 gets no sample, unlike the request loop above,
  // which starts at 0.
  for (int k = 1; k < kFaultKindCount; ++k)
    page.Sample(c.faults[k], {{"kind", std::string(FaultKindName(static_cast<FaultKind>(k)))}});
  return page.Text();
}
