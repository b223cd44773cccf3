// The per-info tally shared by all clients: how often and when each info id arrived, and
// whether the server has canceled it since.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  uint32_t Reached = 0;      // clients it reached (a client that gets it again counts once)
  uint32_t EstablishedAtFirst = 0;  // established clients when it first arrived
  int64_t PublishedMs = 0;   // the server's publish stamp (epoch ms) of its latest stamped arrival; 0 none
  uint32_t EarlyArrivals = 0;  // stamped arrivals before their stamp (the clocks disagree)
  // Publish -> arrival of its stamped arrivals; none until the first.
  std::shared_ptr<TLatencyHistogram> PublishToArrival;
  // Arrivals (monotonic µs) waiting for the run's own publish of this id to be known.
  std::vector<uint64_t> WaitingArrivals;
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

// One arrival of an info at a client.
struct TArrival {
  uint32_t Tick = 0;
  uint64_t Micros = 0;          // on the monotonic µs clock
  bool NewToClient = true;      // the client has not had this id before (or since its cancel)
  uint32_t Established = 0;     // established clients at the time
  // The server's publish stamp (epoch ms) and arrival minus stamp in µs, when the line has one.
  std::optional<int64_t> PublishedMs;
  int64_t PublishDelayMicros = 0;
};

struct TPublishLedger;

// What an arrival needs to be timed from its publish: the server's stamp in the info line,
// or the run's own publish of the id.
struct TStampReading {
  std::string_view Item;            // the stamp item's name; empty: no stamp is read
  int64_t ArrivalWallMicros = 0;    // µs since the epoch
  TLatencyHistogram* All = nullptr;  // every stamped (or published) arrival's delay
  uint64_t* Early = nullptr;        // stamped arrivals before their stamp
  int64_t* Earliest = nullptr;      // the earliest of those, µs (negative)
  TPublishLedger* Ledger = nullptr;  // the run's own publishes, when it makes any
};

// An arrival of id: creates the record on first sight (keeping the number of established
// clients then), then takes the latest Info, clears Canceled, stamps LastTick, counts,
// counts the client as reached when the id is new to it and records the arrival's delivery
// spread, which it returns.
uint64_t NoteInfoArrival(TInfoList& infos, std::string_view id, std::string_view info, const TArrival& arrival);
inline uint64_t NoteInfoArrival(TInfoList& infos, const std::string& id, const std::string& info, uint32_t tick,
                                uint64_t micros = 0) {
  TArrival arrival;
  arrival.Tick = tick;
  arrival.Micros = micros;
  return NoteInfoArrival(infos, id, info, arrival);
}

// A cancel notice for id: nothing for an unknown id. The first notice after an arrival
// restarts Count, so a canceled info counts its cancel notices. Ticks stay.
void NoteInfoCancel(TInfoList& infos, const std::string& id);
