// One-shot notifications a whole number of tacts (seconds) after they were asked for: the
// interfaces between requesters, observers and handlers, the engine base and the timer
// component that owns an engine.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnInterfaces.h"
#include "engine/DnRtl.h"

// What a requester holds to learn the expiry of its request or to call it off.
struct IDnTimerObserver : public virtual IInterface {
  virtual uint32_t ExpireTact() = 0;  // the tact at which the observer expires
  virtual void Cancel() = 0;          // never notifies; drops the channel and the handler
};

// Told when a requested time has passed; runs on an executor thread.
struct IDnTimerHandler : public virtual IInterface {
  virtual void TimerNotify(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key) = 0;
};

using TDnTimerNotify =
    std::function<void(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key)>;

// An engine that keeps pending requests and posts each, when due, to Executor.
class TDnAbstractTimerEngine {
public:
  TDnAbstractTimerEngine() = default;
  TDnAbstractTimerEngine(const TDnAbstractTimerEngine&) = delete;
  TDnAbstractTimerEngine& operator=(const TDnAbstractTimerEngine&) = delete;
  virtual ~TDnAbstractTimerEngine() = default;

  bool Active() const { return active_.load(std::memory_order_acquire); }
  // Calls TurnOn (or TurnOff) when the value changes and keeps its answer.
  void SetActive(bool value);

  virtual bool TurnOn() = 0;
  virtual bool TurnOff() = 0;
  // Any thread, while active. Observer receives the request's observer.
  virtual void RequestTimerNotify(IDnChannel* Channel, uint32_t Tacts, TDnPtr<IDnTimerObserver>& Observer,
                                  IDnTimerHandler* Handler, void* Key) = 0;
  // Any thread. The observer will not notify and leaves the queue at once.
  virtual void CancelTimerNotify(IDnTimerObserver* Observer) = 0;

  // Read by the engine's thread at any time; cleared when the component goes away.
  std::atomic<TDnAbstractExecutor*> Executor{nullptr};
  std::atomic<TDnAbstractLogger*> Logger{nullptr};
  std::atomic<TDnLogLevel> LogLevel{llMandatory};

private:
  std::atomic<bool> active_{false};
};

// The timer component: an owned engine, and itself the handler of every request made
// through it, forwarding notifications to OnTimerNotify. As a component it is not counted:
// references taken on it as IDnTimerHandler do not keep it alive.
class TDnAbstractTimer : public TDnComponent, public IDnTimerHandler {
public:
  explicit TDnAbstractTimer(TDnComponent* owner, std::unique_ptr<TDnAbstractTimerEngine> engine);
  ~TDnAbstractTimer() override;

  TDnAbstractTimerEngine* Engine() const { return engine_.get(); }

  TDnAbstractExecutor* Executor() const { return executor_.get(); }
  // Must be set before the timer is switched on.
  void SetExecutor(TDnAbstractExecutor* value);
  TDnAbstractLogger* Logger() const { return logger_.get(); }
  void SetLogger(TDnAbstractLogger* value);
  TDnLogLevel LogLevel() const { return engine_->LogLevel.load(); }
  void SetLogLevel(TDnLogLevel value) { engine_->LogLevel.store(value); }

  // Called on the executor's thread for every expired request; set it while idle.
  TDnTimerNotify OnTimerNotify;

  // IDnTimerHandler: calls OnTimerNotify when assigned.
  void TimerNotify(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key) override;
  // From any thread while active; the timer itself is the handler.
  virtual void RequestTimerNotify(IDnChannel* Channel, uint32_t Tacts, TDnPtr<IDnTimerObserver>& Observer,
                                  void* Key);
  virtual void CancelTimerNotify(IDnTimerObserver* Observer);

protected:
  bool TurnOn() override;
  bool TurnOff() override;
  void Notification(TDnComponent* component, TDnOperation operation) override;

private:
  std::unique_ptr<TDnAbstractTimerEngine> engine_;
  TDnComponentRef<TDnAbstractExecutor> executor_{this};
  TDnComponentRef<TDnAbstractLogger> logger_{this};
};
