// One line of the console's time series (JSON Lines, --series): what happened in one
// interval, from the driver's figures at its start and at its end.
#pragma once
#include <chrono>
#include <string>

#include "driver/DriverSnapshot.h"

// {"elapsed_ms":..,"interval_ms":..,"connected":..,"replies_per_s":..,"infos_per_s":..,
//  "sent_bytes_per_s":..,"received_bytes_per_s":..,"lost":{"total":..,"connect_refused":..,..}}
// Rates are per second over the interval, rounded to 0.001; "lost" counts the clients lost in
// the interval by cause. Replies are "OK" and info replies; received bytes are theirs. The
// driver's counters are 32 bits: a wrap within one interval is taken as one wrap.
std::string SeriesLine(const TDriverSnapshot& before, const TDriverSnapshot& now, std::chrono::milliseconds elapsed,
                       std::chrono::milliseconds span);
