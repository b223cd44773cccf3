// Figures between two of the driver's snapshots, shared by every front end that shows a rate
// (the console's series and progress line, the run's chart), so they all count the same way.
#pragma once
#include <chrono>
#include <cstdint>

#include "driver/DriverSnapshot.h"

// The snapshot's totals are 64-bit and never wrap in a run; unsigned subtraction would still
// give the right difference if one did.
inline uint64_t CounterDelta(uint64_t before, uint64_t now) { return now - before; }

// Replies ("OK" and info replies) that arrived between the two snapshots.
uint64_t RepliesBetween(const TDriverSnapshot& before, const TDriverSnapshot& now);

// count per second over span; a span of 0 counts as one second, so a rate is never infinite.
double PerSecond(double count, std::chrono::milliseconds span);
