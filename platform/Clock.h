// Time sources. Everything that measures intervals uses the monotonic clock, so a change of
// the wall clock can neither fire nor stall a time-out; only displayed dates use local time.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, 32 bits, wrapping after about 49.7 days.
uint32_t TickCount();

// Monotonic seconds (with fraction) since an arbitrary start.
double MonotonicSeconds();

// Monotonic microseconds, on the clock std::chrono::steady_clock reads: one cheap read that
// the engine can take on its hot paths and a reader can compare with its own steady time.
uint64_t MonotonicMicros();

// Monotonic milliseconds as the kernel last stamped them (a few ms behind at most): no read of
// the hardware clock, for the bookkeeping a hot path does per item where a few ms never matter.
uint64_t CoarseMonotonicMillis();

// A broken-down local date and time.
struct LocalDateTime {
  int year = 0, month = 0, day = 0;        // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;    // 0..23, 0..59, 0..59
  int millisecond = 0;                     // 0..999
  int dayOfWeek = 0;                       // 0 = Sunday
};

LocalDateTime LocalNow();

}  // namespace platform
