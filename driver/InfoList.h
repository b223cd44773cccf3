// The per-info tally shared by all clients: how often and when each info id arrived, and
// whether the server has canceled it since.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "driver/LatencyHistogram.h"
#include "platform/TextCompare.h"

struct TInfoListData {
  std::string Info;          // "Info" value of the latest arrival
  bool Canceled = false;     // named in a cancel list since the latest arrival
  uint32_t FirstTick = 0;    // tick of the first arrival
  uint32_t LastTick = 0;     // tick of the latest arrival
  uint32_t Count = 0;        // arrivals, or cancel notices once canceled
  int64_t MaxPerSecond = 0;  // best infos-per-second figure the display has shown
  uint64_t FirstMicros = 0;  // monotonic µs of the first arrival
  // Every arrival's time after the first one (the first counts as 0), recorded under the
  // write lock; shared so a report keeps reading it after a Stop has let the list go.
  std::shared_ptr<TLatencyHistogram> Spread = std::make_shared<TLatencyHistogram>();
};

// Info ids ordered by the user's collation without regard to case; ids that differ only in
// case are one id.
struct TInfoIdLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return platform::CompareTextNoCase(a, b) < 0; }
};

using TInfoList = std::map<std::string, TInfoListData, TInfoIdLess>;

// An arrival of id at tick (micros on the monotonic µs clock): creates the record on first
// sight, then takes the latest Info, clears Canceled, stamps LastTick, counts and records the
// arrival's delivery spread, which it returns.
uint64_t NoteInfoArrival(TInfoList& infos, const std::string& id, const std::string& info, uint32_t tick,
                         uint64_t micros = 0);

// A cancel notice for id: nothing for an unknown id. The first notice after an arrival
// restarts Count, so a canceled info counts its cancel notices. Ticks stay.
void NoteInfoCancel(TInfoList& infos, const std::string& id);
