// Everything the driver's threads share about a load test: the run settings, the client
// records, the info tally and the lock that guards them. The front end owns one instance.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/ChannelData.h"
#include "driver/ClientLock.h"
#include "driver/DriverLatency.h"
#include "driver/DriverSettings.h"
#include "driver/InfoList.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"

// Where the driver reads the time; tests put fixed sources here.
struct TDriverClock {
  std::function<uint32_t()> Tick = platform::TickCount;             // millisecond tick
  std::function<platform::LocalDateTime()> Now = platform::LocalNow;  // local date and time
  std::function<uint64_t()> Micros = SteadyMicros;                   // monotonic µs, for latencies
  const platform::LocaleFormats* Formats = nullptr;                 // none: the user's locale

  const platform::LocaleFormats& LocaleFormats() const {
    return Formats ? *Formats : platform::CurrentLocaleFormats();
  }
};

struct TDriverState {
  TDriverSettings Settings;            // copied at Start, read-only afterwards
  TClientLock ClientLock;              // guards the lists, the records and the counters
  TClientList ClientList;              // one record per client channel
  TInfoList InfoList;                  // one tally per info id, kept until Stop
  std::vector<std::string> AddressList;  // server addresses as typed; main thread only
  std::vector<uint32_t> SourceList;    // source addresses, network order; main thread only
  int64_t ClientSequence = 0;          // numbers the user ids; reset at Start
  TDriverClock Clock;
  TDriverLatency Latency;              // recorded without the lock; cleared at Stop
};
