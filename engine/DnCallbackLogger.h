// The logger that hands every accepted line to an application event.
#pragma once
#include <functional>

#include "engine/DnAbstractLogger.h"

using TDnLogEvent = std::function<void(TDnLogLevel Level, const std::string& Msg)>;

class TDnCallbackLogger : public TDnAbstractLogger {
public:
  explicit TDnCallbackLogger(TDnComponent* owner = nullptr) : TDnAbstractLogger(owner) {}
  ~TDnCallbackLogger() override { SetActive(false); }

  // Raises "Object is not active." when inactive; otherwise filters by MinLevel and calls
  // OnLogMessage on the calling thread. Failures of the handler never reach the caller.
  void LogMsg(TDnLogLevel Level, const std::string& Msg) override;

  // Called concurrently from many threads; set it while the engine is idle.
  TDnLogEvent OnLogMessage;

protected:
  bool TurnOn() override { return true; }
  bool TurnOff() override { return false; }
};
