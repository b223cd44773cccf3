// The per-info tally shared by all clients: how often and when each info id arrived, and
// whether the server has canceled it since.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/TextCompare.h"

struct TInfoListData {
  std::string Info;          // "Info" value of the latest arrival
  bool Canceled = false;     // named in a cancel list since the latest arrival
  uint32_t FirstTick = 0;    // tick of the first arrival
  uint32_t LastTick = 0;     // tick of the latest arrival
  uint32_t Count = 0;        // arrivals, or cancel notices once canceled
  int64_t MaxPerSecond = 0;  // best infos-per-second figure the display has shown
};

// Info ids ordered by the user's collation without regard to case; ids that differ only in
// case are one id.
struct TInfoIdLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return platform::CompareTextNoCase(a, b) < 0; }
};

using TInfoList = std::map<std::string, TInfoListData, TInfoIdLess>;

// An arrival of id at tick: creates the record on first sight, then takes the latest Info,
// clears Canceled, stamps LastTick and counts.
void NoteInfoArrival(TInfoList& infos, const std::string& id, const std::string& info, uint32_t tick);

// A cancel notice for id: nothing for an unknown id. The first notice after an arrival
// restarts Count, so a canceled info counts its cancel notices. Ticks stay.
void NoteInfoCancel(TInfoList& infos, const std::string& id);
