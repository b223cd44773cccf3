// The executor that runs each posted item at once, on the thread that posts it (the reactor
// uses one so that its time-out notifications run on the timer thread).
#pragma once
#include <atomic>

#include "engine/DnAbstractExecutor.h"

class TDnSimpleExecutor : public TDnAbstractExecutor {
public:
  explicit TDnSimpleExecutor(TDnComponent* owner = nullptr) : TDnAbstractExecutor(owner) {}
  ~TDnSimpleExecutor() override { SetActive(false); }

  // Runs Item on the calling thread, active or not, and always answers True. A std::exception
  // from the item goes to Logger when one is set; a failure of the logger itself is not
  // caught and leaves PostEvent. Exceptions of other kinds leave PostEvent unchanged.
  bool PostEvent(IDnIOResponse* Item) override;

  // The one context handed to every item; none unless OnCreateContext supplied one.
  TDnThreadContext* Context() const { return context_.load(std::memory_order_acquire); }

protected:
  // Asks OnCreateContext(none) for the context: there is no thread of the executor's own.
  bool TurnOn() override;
  // Hands the context to OnDestroyContext; without that handler it stays the application's.
  bool TurnOff() override;

private:
  std::atomic<TDnThreadContext*> context_{nullptr};
};
