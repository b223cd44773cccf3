/*
 * Keeps the tally of each info shared by all clients. An arrival creates or updates the id's
 * record and records its spread since the id first arrived. A cancel switches Count to counting
 * cancel notices.
 */
#include "driver/InfoList.h"

#include "driver/DriverLatency.h"

uint64_t NoteInfoArrival(TInfoList& infos, std::string_view id, std::string_view info, const TArrival& arrival) {
  auto it = infos.find(id);
  if (it == infos.end()) {
    // First-arrival fields are set only here, so later arrivals never change FirstTick,
    // FirstMicros or EstablishedAtFirst.
    it = infos.emplace(id, TInfoListData{}).first;
    it->second.FirstTick = arrival.Tick;
    it->second.FirstMicros = arrival.Micros;
    it->second.EstablishedAtFirst = arrival.Established;
  }
  TInfoListData& data = it->second;
  data.Info.assign(info);
  data.Canceled = false;
  data.LastTick = arrival.Tick;
  ++data.Count;
  if (arrival.NewToClient) ++data.Reached;
  // A negative delay is only counted as early, since the histogram takes unsigned values.
  if (arrival.PublishedMs) {
    data.PublishedMs = *arrival.PublishedMs;
    if (arrival.PublishDelayMicros < 0) {
      ++data.EarlyArrivals;
    } else {
      if (!data.PublishToArrival) data.PublishToArrival = std::make_shared<TLatencyHistogram>();
      data.PublishToArrival->Record(static_cast<uint64_t>(arrival.PublishDelayMicros));
    }
  }
  // The first arrival gets spread 0, because FirstMicros is its own Micros.
  const uint64_t spread = MicrosSince(data.FirstMicros, arrival.Micros);
  data.Spread->Record(spread);
  return spread;
}

void NoteInfoCancel(TInfoList& infos, const std::string& id) {
  const auto it = infos.find(id);
  if (it == infos.end()) return;
  TInfoListData& data = it->second;
  // Count restarts only on the first notice after an arrival: 5 arrivals and then 2 cancels leave
  // Count at 2.
  if (!data.Canceled) data.Count = 0;
  data.Canceled = true;
  ++data.Count;
}
