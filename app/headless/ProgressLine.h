// The progress line for people watching a console run: one line per interval on the error
// stream with the figures that matter, rewritten in place on a terminal and appended to a
// log otherwise.
#pragma once
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

struct TProgressFigures {
  std::chrono::milliseconds Elapsed{0};
  std::chrono::milliseconds Total{0};  // 0: the run goes on until interrupted
  uint64_t Connected = 0;   // established
  int64_t Target = 0;
  double RepliesPerSecond = 0;
  uint64_t Infos = 0;
  uint64_t Lost = 0;
  std::optional<double> P99ReplyMs;  // the interval's; none without a timed reply in it
  uint64_t Connecting = 0;           // clients whose connect has not completed
  bool ShowDelivery = false;         // arrivals are timed from a publish: say their p99
  std::optional<double> P99DeliveryMs;  // the interval's; none without a stamped arrival in it
};

// "12.0/20.0 s, connected 980/1000 (15 connecting), 1234.5 replies/s, 4000 infos, 3 lost, p99 reply 1.234 ms"
// ("p99 reply -" for an interval without a timed reply; no "connecting" part while none is),
// and with stamped infos ", p99 delivery 12.345 ms", publish -> arrival.
std::string ProgressText(const TProgressFigures& figures);

class TProgressLine {
public:
  // inPlace: err is a terminal, so each line overwrites the one before.
  TProgressLine(std::ostream& err, bool inPlace) : err_(err), inPlace_(inPlace) {}
  void Show(const std::string& text);
  // Ends a line rewritten in place, so what follows starts on a line of its own.
  void End();

private:
  std::ostream& err_;
  bool inPlace_;
  bool open_ = false;
};
