// The status the window shows every 500 ms: four labels (and the hidden "Got" one) and one
// memo line per info id.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/DriverCounters.h"
#include "driver/InfoList.h"
#include "platform/LocaleFormats.h"

struct TStatusTexts {
  std::string Connected = "Connected:";  // Label4
  std::string Oks = "OK: 0";             // lbOKs
  std::string Infos = "Infos: 0";        // lbInfos
  std::string Got = "Got: 0";            // lbGot (hidden in the window)
  std::string Sent = "Sent: 0";          // lbSent
  std::vector<std::string> MemoLines;    // mmInfo
  // Beside the labels above: the console's Connected line (established clients only) and
  // the window's own line of established, connecting and lost clients.
  std::string Established = "Connected:";
  std::string Figures = "Established: 0, connecting: 0, lost: 0, unnamed infos: 0";
};

// "<count> - <bytes> bytes = <MB> MB" with the label's caption in front, e.g.
// "OK: 10 - 1234567 bytes = 1.23 MB".
std::string CounterLabel(const std::string& caption, uint32_t count, uint32_t bytes,
                         const platform::LocaleFormats& formats);

// Bytes as decimal megabytes (10^6) with exactly two decimals, halves to even.
std::string MegabytesText(uint32_t bytes, const platform::LocaleFormats& formats);

// A double in the shortest general notation with up to 15 significant digits
// ("0.5", "2500", "1.5E-6").
std::string GeneralFloatText(double value, const platform::LocaleFormats& formats);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t RoundHalfEven(double value);

// The memo line of one info; raises MaxPerSecond when this tick's rate beats it. E.g.
// "4711: Alarm(0 min -> 2 s -> 2500 ms -> 0.5 ms per Info -> 2000 (2400) Infos per seconds)".
std::string InfoLine(const std::string& id, TInfoListData& info, const platform::LocaleFormats& formats);

// The ramp figure in ms: 0 while idle, the frozen RampTime once the target was reached, else
// the time since Start. Freezes RampTime when clientCount equals the target, asking for the
// target (which may raise) only while not frozen. The caller holds the write lock.
uint32_t RampFigure(TDriverCounters& counters, size_t clientCount, uint32_t now,
                    const std::function<int32_t()>& target);
