/*
 * Times publish-to-arrival delays. NotePublish records when an id went out and times the arrivals
 * that were waiting for it. MatchArrival times later arrivals at once, or parks them until their
 * publish is known. Both feed the info's own histogram and the run-wide one.
 */
#include "driver/PublishLedger.h"

#include <memory>

namespace {
void Time(TInfoListData& info, uint64_t sentMicros, uint64_t arrivalMicros, TLatencyHistogram& all) {
  // The publish is noted before its request goes out, so an arrival never precedes it.
  const uint64_t delay = arrivalMicros > sentMicros ? arrivalMicros - sentMicros : 0;
  // The info's histogram is made on its first timed arrival only.
  if (!info.PublishToArrival) info.PublishToArrival = std::make_shared<TLatencyHistogram>();
  info.PublishToArrival->Record(delay);
  all.Record(delay);
}
}  // namespace

void MatchArrival(TPublishLedger& ledger, const std::string& id, TInfoListData& info, uint64_t micros,
                  TLatencyHistogram& all) {
  if (!ledger.On) return;
  const auto it = ledger.SentMicros.find(id);
  if (it != ledger.SentMicros.end()) {
    Time(info, it->second, micros, all);
    return;
  }
  // Once kMostWaiting arrivals are parked for this info, its further early arrivals are dropped
  // and never timed.
  if (info.WaitingArrivals.size() < TPublishLedger::kMostWaiting) info.WaitingArrivals.push_back(micros);
}

void NotePublish(TPublishLedger& ledger, TInfoList& infos, const std::string& id, uint64_t sentMicros, int64_t epochMs,
                 TLatencyHistogram& all) {
  ledger.SentMicros[id] = sentMicros;
  const auto it = infos.find(id);
  if (it == infos.end()) return;
  TInfoListData& info = it->second;
  info.PublishedMs = epochMs;
  for (const uint64_t arrival : info.WaitingArrivals) Time(info, sentMicros, arrival, all);
  info.WaitingArrivals.clear();
  // shrink_to_fit hands back the parked arrivals' memory; clear alone would keep the capacity.
  info.WaitingArrivals.shrink_to_fit();
}
