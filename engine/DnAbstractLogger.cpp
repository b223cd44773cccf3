/*
 * Holds the logger base's checked width setters, its line builder and the quiet logging helper.
 * Concrete loggers call FormatLogLine from LogMsg, and it reads the show flags and widths set
 * here.
 */
#include "engine/DnAbstractLogger.h"

#include "engine/DnRtl.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"
#include "platform/ProcessInfo.h"

std::string PadLeft(const std::string& Text, size_t Width) {
  // Longer text comes back uncut: at width 5, "123456" stays six characters and "42" becomes "
  // 42".
  if (Text.size() >= Width) return Text;
  return std::string(Width - Text.size(), ' ') + Text;
}

void TDnAbstractLogger::SetProcessIdWidth(uint8_t value) {
  // The throw comes before the store, so a rejected width leaves the old one in place.
  if (value < 3) throw EDnException(ErrInvalidParameter, 0);
  processIdWidth_ = value;
}

void TDnAbstractLogger::SetThreadIdWidth(uint8_t value) {
  if (value < 3) throw EDnException(ErrInvalidParameter, 0);
  threadIdWidth_ = value;
}

std::string TDnAbstractLogger::FormatLogLine(const std::string& Msg) const {
  std::string line;
  if (showDateTime_) {
    // The stamp and the milliseconds are two readings of the clock, as they always were.
    line += platform::FormatDateTime("", platform::LocalNow());
    line += platform::CurrentLocaleFormats().timeSeparator;
    // to_string does not pad, so 7 ms is written as "7" and 70 ms as "70".
    line += std::to_string(platform::LocalNow().millisecond);
    line += " : ";
  }
  // Each id is padded to its width and followed by " : ", like the stamp above.
  if (showProcessId_) line += PadLeft(std::to_string(platform::CurrentProcessId()), processIdWidth_) + " : ";
  if (showThreadId_) line += PadLeft(std::to_string(platform::CurrentThreadId()), threadIdWidth_) + " : ";
  line += Msg;
  return line;
}

void DnLogQuietly(TDnAbstractLogger* logger, TDnLogLevel level, const std::string& msg) {
  if (!logger) return;
  // Any exception from LogMsg ends here, including the "Object is not active." error that
  // TDnCallbackLogger::LogMsg raises.
  try {
    logger->LogMsg(level, msg);
  } catch (...) {
  }
}
