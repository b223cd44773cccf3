/*
 * Implements the engine's on/off switch and the timer component that fronts an engine. The
 * component passes requests and cancels to the engine with itself as handler. It mirrors its
 * executor and logger slots into the engine's atomics, and takes its own Active from the state the
 * engine reaches.
 */
#include "engine/DnAbstractTimer.h"

void TDnAbstractTimerEngine::SetActive(bool value) {
  if (value == Active()) return;
  // Keeps the answer of TurnOn or TurnOff rather than value, so a start that fails leaves Active
  // false.
  active_.store(value ? TurnOn() : TurnOff(), std::memory_order_release);
}

TDnAbstractTimer::TDnAbstractTimer(TDnComponent* owner, std::unique_ptr<TDnAbstractTimerEngine> engine)
    : TDnComponent(owner), engine_(std::move(engine)) {}

// The concrete timer has switched the engine off already; freeing it stops it in any case.
TDnAbstractTimer::~TDnAbstractTimer() = default;

void TDnAbstractTimer::SetExecutor(TDnAbstractExecutor* value) {
  // The slot tracks removal of the executor; the atomic is the copy the engine's thread reads.
  executor_.Set(value);
  engine_->Executor.store(value);
}

void TDnAbstractTimer::SetLogger(TDnAbstractLogger* value) {
  logger_.Set(value);
  engine_->Logger.store(value);
}

void TDnAbstractTimer::TimerNotify(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts,
                                   void* Key) {
  if (OnTimerNotify) OnTimerNotify(Context, Channel, ExpiredTacts, Key);
}

void TDnAbstractTimer::RequestTimerNotify(IDnChannel* Channel, uint32_t Tacts, TDnPtr<IDnTimerObserver>& Observer,
                                          void* Key) {
  // Passing this as the handler routes every expiry back to TimerNotify and so to OnTimerNotify.
  engine_->RequestTimerNotify(Channel, Tacts, Observer, this, Key);
}

void TDnAbstractTimer::CancelTimerNotify(IDnTimerObserver* Observer) { engine_->CancelTimerNotify(Observer); }

bool TDnAbstractTimer::TurnOn() {
  engine_->SetActive(true);
  // The component's SetActive stores this answer, so its Active follows the engine's real state.
  return engine_->Active();
}

bool TDnAbstractTimer::TurnOff() {
  engine_->SetActive(false);
  return engine_->Active();
}

void TDnAbstractTimer::Notification(TDnComponent* component, TDnOperation operation) {
  if (operation != opRemove) return;
  // The slots have cleared themselves; the engine follows them.
  engine_->Executor.store(executor_.get());
  engine_->Logger.store(logger_.get());
}
