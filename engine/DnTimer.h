// The timer component the reactor uses for channel time-outs: a TDnAbstractTimer with a
// TDnTimerEngine of its own.
#pragma once
#include "engine/DnAbstractTimer.h"
#include "engine/DnTimerEngine.h"

class TDnTimer : public TDnAbstractTimer {
public:
  explicit TDnTimer(TDnComponent* owner = nullptr);
  ~TDnTimer() override;

  TDnTimerEngine* TimerEngine() const { return static_cast<TDnTimerEngine*>(Engine()); }
};
