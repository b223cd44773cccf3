/*
 * Timer component that owns its own engine.
 */
#include "engine/DnTimer.h"

TDnTimer::TDnTimer(TDnComponent* owner) : TDnAbstractTimer(owner, std::make_unique<TDnTimerEngine>()) {}

// Switched off while the engine still exists.
TDnTimer::~TDnTimer() { SetActive(false); }
