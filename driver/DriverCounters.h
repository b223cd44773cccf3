// The load test's statistics. The reply and byte counters are 64 bits, so reports carry true
// totals past 4 G; the window's labels show them cut to 32 bits, wrapping as they always
// have. The two sent counters are bumped by every completed write without the lock; every
// other field is read and written only under ClientLock.
#pragma once
#include <atomic>
#include <cstdint>

#include "driver/LostConnections.h"

struct TDriverCounters {
  std::atomic<uint64_t> SentCount{0};  // completed writes (atomic, outside the lock)
  std::atomic<uint64_t> SentBytes{0};  // bytes of those writes (atomic, outside the lock)
  uint64_t OkCount = 0;                // "OK" replies (login link: replies from state 3 on)
  uint64_t OkBytes = 0;
  uint64_t InfoCount = 0;              // every other reply (login link: every reply)
  uint64_t InfoBytes = 0;
  uint64_t GotCount = 0;               // same as InfoCount
  uint64_t GotBytes = 0;
  uint64_t ErrorReplies = 0;           // replies whose status was not 2xx: neither OK nor info
  uint64_t ErrorReplyBytes = 0;
  uint32_t StartTick = 0;              // tick at Start; 0 while idle
  uint32_t RampTime = 0;               // ms until the target was first reached; 0 until then
  uint32_t FirstReplyCount = 0;        // clients that have had a reply (replacements included)
  uint32_t LastFirstReplyTick = 0;     // tick of the latest of those first replies
  TLostConnections Lost;               // clients lost to the server or the network, by cause
  uint64_t Churned = 0;                // established clients the run closed to replace them (--churn)

  // Everything back to zero; the caller holds the write lock.
  void Zero() {
    SentCount.store(0, std::memory_order_relaxed);
    SentBytes.store(0, std::memory_order_relaxed);
    OkCount = OkBytes = InfoCount = InfoBytes = GotCount = GotBytes = 0;
    ErrorReplies = ErrorReplyBytes = 0;
    StartTick = RampTime = 0;
    FirstReplyCount = LastFirstReplyTick = 0;
    Lost = TLostConnections();
    Churned = 0;
  }
};
