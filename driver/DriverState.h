// Everything the driver's threads share about a load test: the run settings, the client
// records, the info tally and the lock that guards them. The front end owns one instance.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/ChannelData.h"
#include "driver/ClientLock.h"
#include "driver/DriverLatency.h"
#include "driver/DriverSettings.h"
#include "driver/HostTexts.h"
#include "driver/InfoList.h"
#include "driver/ServerAddresses.h"
#include "driver/PublishLedger.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"

// Where the driver reads the time; tests put fixed sources here.
struct TDriverClock {
  std::function<uint32_t()> Tick = platform::TickCount;             // millisecond tick
  std::function<platform::LocalDateTime()> Now = platform::LocalNow;  // local date and time
  std::function<uint64_t()> Micros = SteadyMicros;                   // monotonic µs, for latencies
  std::function<int64_t()> Wall = WallMicros;                       // µs since the epoch, for stamps
  const platform::LocaleFormats* Formats = nullptr;                 // none: the user's locale

  const platform::LocaleFormats& LocaleFormats() const {
    return Formats ? *Formats : platform::CurrentLocaleFormats();
  }
};

// How far the clients that are here now have got, kept as records come and go, and the
// moments the whole target first got that far. The connect handler raises Established under
// the read lock (several at once, hence atomic); everything else changes under the write lock.
struct TLiveClients {
  std::atomic<uint32_t> Established{0};   // records whose connect completed
  uint32_t Replied = 0;                   // records that have had a reply, not lost
  uint32_t Leaving = 0;                   // records counted lost or retired whose close is under way
  uint32_t Retiring = 0;                  // of those, the ones the run closes itself
  std::atomic<int32_t> Target{0};         // clients asked for at the latest ramp-up (main thread)
  std::atomic<bool> AllEstablished{false};  // Established has reached Target since Start
  std::atomic<uint32_t> AllEstablishedTick{0};
  bool AllReplied = false;                // Replied has reached Target since Start
  uint32_t AllRepliedTick = 0;

  // Back to a run without clients; the caller holds the write lock.
  void Zero() {
    Established.store(0, std::memory_order_relaxed);
    Replied = 0;
    Leaving = 0;
    Retiring = 0;
    Target.store(0, std::memory_order_relaxed);
    AllEstablished.store(false, std::memory_order_relaxed);
    AllEstablishedTick.store(0, std::memory_order_relaxed);
    AllReplied = false;
    AllRepliedTick = 0;
  }
};

struct TDriverState {
  TDriverSettings Settings;            // copied at Start, read-only afterwards
  TClientLock ClientLock;              // guards the lists, the records and the counters
  // The Host texts the records point at; declared before the list so it outlives the records.
  // Added to under the write lock, never emptied.
  THostTexts HostTexts;
  TClientList ClientList;              // one record per client channel
  TInfoList InfoList;                  // one tally per info id, kept until Stop
  std::vector<TServerAddress> AddressList;  // resolved at Start, port 0; main thread only
  // Source addresses by family, IPv4 then IPv6, port 0; main thread only.
  std::vector<platform::SocketAddress> SourceList[2];
  int64_t ClientSequence = 0;          // numbers the user ids; reset at Start
  TDriverClock Clock;
  TDriverLatency Latency;              // recorded without the lock; cleared at Stop
  TLiveClients Live;                   // established and replied clients; zeroed at Stop
  uint64_t UnnamedInfos = 0;           // info lines without an ID; write lock; zeroed at Stop
  // Stamped arrivals that came before their stamp (the server's clock ahead of ours), and the
  // earliest of them in µs (negative); write lock; zeroed at Stop.
  uint64_t EarlyArrivals = 0;
  int64_t EarliestArrivalMicros = 0;
  TPublishLedger Publishes;            // the run's own publishes, by info id; write lock; cleared at Stop
};
