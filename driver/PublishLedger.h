// The publishes a run makes itself and the arrivals they are matched with by info id. A
// publish's answer (and so its id) may reach the publisher after the first clients already
// have the info: arrivals of an id not known yet wait here until it is, then are timed from
// the moment the publish went out. Everything is guarded by ClientLock (write lock).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "driver/InfoList.h"
#include "driver/LatencyHistogram.h"

struct TPublishLedger {
  bool On = false;  // the run publishes: arrivals of unknown ids are kept for a later match
  // Monotonic µs each publish went out at, by the id of the info it carried.
  std::map<std::string, uint64_t, TInfoIdLess> SentMicros;
  // Arrivals kept for a match that never came, counted at the end rather than held for ever.
  static constexpr size_t kMostWaiting = 1'000'000;
};

// An arrival at micros of the info id whose record is info: timed from its publish when
// that is known (into info's own PublishToArrival and all), kept until it is otherwise.
void MatchArrival(TPublishLedger& ledger, const std::string& id, TInfoListData& info, uint64_t micros,
                  TLatencyHistogram& all);

// A publish of id went out at sentMicros (wall: epochMs): the arrivals that came before it
// was known are timed now, and every later one as it comes.
void NotePublish(TPublishLedger& ledger, TInfoList& infos, const std::string& id, uint64_t sentMicros, int64_t epochMs,
                 TLatencyHistogram& all);
