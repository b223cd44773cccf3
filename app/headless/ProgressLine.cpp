/*
 * Builds the console's progress line from one interval's figures and writes it to the error
 * stream. ProgressText turns the figures into text, and TProgressLine::Show prints it. On a
 * terminal each line overwrites the last one; otherwise each is appended as a new line. End closes
 * a line that was rewritten in place.
 */
#include "app/headless/ProgressLine.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {
std::string Seconds(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

std::string P99(const std::optional<double>& ms) {
  // A missing or non-finite p99 shows as "-" rather than as "nan" or "inf".
  if (!ms || !std::isfinite(*ms)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", *ms);
  return buf;
}
}  // namespace

std::string ProgressText(const TProgressFigures& f) {
  char rate[32];
  // A non-finite rate, such as one divided by a zero interval, prints as 0.0.
  std::snprintf(rate, sizeof rate, "%.1f", std::isfinite(f.RepliesPerSecond) ? f.RepliesPerSecond : 0.0);
  return Seconds(f.Elapsed) + (f.Total.count() > 0 ? "/" + Seconds(f.Total) : std::string()) + " s, connected " +
         std::to_string(f.Connected) + "/" + std::to_string(f.Target) +
         (f.Connecting > 0 ? " (" + std::to_string(f.Connecting) + " connecting)" : std::string()) + ", " + rate + " replies/s, " +
         std::to_string(f.Infos) + " infos, " + std::to_string(f.Lost) + " lost, p99 reply " + P99(f.P99ReplyMs) +
         (f.ShowDelivery ? ", p99 delivery " + P99(f.P99DeliveryMs) : std::string());
}

void TProgressLine::Show(const std::string& text) {
  if (inPlace_) {
    // Back to the line's start, the new text, and the rest of the old one cleared.
    err_ << '\r' << text << "\033[K";
    // open_ records that the cursor sits at the end of an unterminated line, so End knows whether
    // a newline is owed.
    open_ = true;
  } else {
    err_ << text << '\n';
  }
  err_.flush();
}

void TProgressLine::End() {
  // With no line open, as after appended lines or when nothing has been shown, End writes nothing.
  if (!open_) return;
  err_ << '\n';
  err_.flush();
  open_ = false;
}
