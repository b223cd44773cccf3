// The base of every component through which application code starts work on channels:
// wiring (Reactor, Executor, Logger, LogLevel), the Active switch, and the guard that logs
// exceptions escaping from application event handlers.
#pragma once
#include <exception>
#include <utility>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnTcpReactor.h"

class TDnTcpAbstractRequestor : public TDnComponent {
public:
  explicit TDnTcpAbstractRequestor(TDnComponent* owner = nullptr) : TDnComponent(owner) {}

  TDnComponentRef<TDnTcpReactor> Reactor{this};
  TDnLogLevel LogLevel = llMandatory;
  TDnComponentRef<TDnAbstractLogger> Logger{this};
  // Cleared like the others when the executor is removed: a dangling executor would be
  // used by the connect watcher after it was freed.
  TDnComponentRef<TDnAbstractExecutor> Executor{this};

  // Writes Msg through Logger at LogLevel; failures of the logger are swallowed.
  void LogError(const std::string& Msg);

  using TDnComponent::CheckActive;

protected:
  bool TurnOn() override { return true; }
  bool TurnOff() override { return false; }

  // Raises an event when it is assigned; an ordinary exception from the handler is logged
  // and swallowed, anything else goes on to the worker that runs the request.
  template <class Event, class... Args>
  void RaiseEvent(const Event& event, Args&&... args) {
    if (!event) return;
    try {
      event(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      LogError(e.what());
    }
  }
};
