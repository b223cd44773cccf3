// The clients as they really are: established (connect completed, still here), still
// connecting, and the ramp-up's true moments, in the texts the front ends show beside the
// window's own labels (whose "Connected" counts every record, connecting ones included).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "driver/LostConnections.h"

struct TClientFigures {
  uint32_t Established = 0;
  uint64_t Connecting = 0;
  uint32_t SinceStartMs = 0;                // 0 while idle
  std::optional<uint32_t> AllEstablishedMs;  // since Start, when the target was first all established
  std::optional<uint32_t> AllRepliedMs;      // since Start, when all of them first had had a reply
};

// The console's "Connected" line: "Connected: 48 in 1205 ms, 2 connecting", the time being
// the moment all were established, or the time so far while they are not.
std::string EstablishedText(const TClientFigures& clients);

// The causes with a count, "reset 2, HTTP 503: 7, no socket 12", or "none".
std::string LostCausesText(const TLostConnections& lost);

// The window's line of its own: "Established: 48, connecting: 2, lost: 9 (reset 2, HTTP 503:
// 7), unnamed infos: 0".
std::string ClientFiguresText(const TClientFigures& clients, const TLostConnections& lost, uint64_t unnamedInfos);
