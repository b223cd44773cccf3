// The driver's counters and per-info figures at one moment, for a final summary or report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/LostConnections.h"

// One info's figures for reports.
struct TInfoFigures {
  std::string Id;
  std::string Info;
  bool Canceled = false;
  uint32_t Count = 0;
  int32_t ElapsedMs = 0;      // LastTick - FirstTick
  uint32_t FirstMs = 0;       // ms from Start to the first arrival
  uint32_t LastMs = 0;        // ms from Start to the latest arrival
  double MsPerInfo = 0;       // ElapsedMs / Count
  int64_t PerSecond = 0;      // rounded 1000 / MsPerInfo; 0 without a rate
  int64_t MaxPerSecond = 0;
};

struct TDriverSnapshot {
  size_t Clients = 0;
  uint32_t RampFigure = 0;
  uint32_t SentCount = 0, SentBytes = 0;
  uint32_t OkCount = 0, OkBytes = 0;
  uint32_t InfoCount = 0, InfoBytes = 0;
  uint32_t GotCount = 0, GotBytes = 0;
  uint64_t ConnectsMade = 0;  // connects that succeeded since the driver was made
  uint32_t FirstReplies = 0;      // clients that have had a reply since Start
  uint32_t LastFirstReplyMs = 0;  // ms from Start to the latest of those first replies; 0 without one
  TLostConnections Lost;          // clients lost since Start, by cause
  std::vector<TInfoFigures> Infos;
};
