#include "engine/DnCallbackLogger.h"

void TDnCallbackLogger::LogMsg(TDnLogLevel Level, const std::string& Msg) {
  CheckActive();
  if (!OnLogMessage) return;
  try {
    if (Level > MinLevel()) return;
    OnLogMessage(Level, FormatLogLine(Msg));
  } catch (...) {
    // A logger must never disturb the component that reports through it.
  }
}
