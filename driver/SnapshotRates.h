// Figures between two of the driver's snapshots, shared by every front end that shows a rate
// (the console's series and progress line, the run's chart), so they all count the same way.
#pragma once
#include <chrono>
#include <cstdint>

#include "driver/DriverSnapshot.h"

// Unsigned subtraction is modular: a 32-bit counter that wrapped once since before still
// gives the right difference.
inline uint32_t CounterDelta(uint32_t before, uint32_t now) { return now - before; }

// Replies ("OK" and info replies) that arrived between the two snapshots.
uint64_t RepliesBetween(const TDriverSnapshot& before, const TDriverSnapshot& now);

// count per second over span; a span of 0 counts as one second, so a rate is never infinite.
double PerSecond(double count, std::chrono::milliseconds span);
