// One line of the console's time series (JSON Lines, --series): what happened in one
// interval, from the driver's figures at its start and at its end.
#pragma once
#include <chrono>
#include <string>

#include "driver/DriverSnapshot.h"

// {"elapsed_ms":..,"interval_ms":..,"connected":..,"replies_per_s":..,"infos_per_s":..,
//  "sent_bytes_per_s":..,"received_bytes_per_s":..,"lost":{"total":..,"connect_refused":..,..},
//  "latency":{"connect_ms":{..},"first_reply_ms":{..},"reply_ms":{..},"delivery_spread_ms":{..}}}
// Rates are per second over the interval, rounded to 0.001; "lost" counts the clients lost in
// the interval by cause. Replies are "OK" and info replies; received bytes are theirs.
// "latency" holds the values recorded in the interval (see IntervalHistogram), each in
// HistogramJson's form.
std::string SeriesLine(const TDriverSnapshot& before, const TDriverSnapshot& now, std::chrono::milliseconds elapsed,
                       std::chrono::milliseconds span);
