// The timer engine: pending requests in a min-heap by expiry tact, and one thread of the
// lowest priority that sleeps until the earliest expiry and posts each expired observer to
// the executor.
//
// Lifetimes: the queue holds one counted reference to each pending observer; the requester
// holds another to be able to cancel; the executor holds one while the notification runs.
// An observer is posted at most once and drops its channel and handler once it has
// notified or been cancelled, so a channel that keeps its observer forms no lasting cycle.
//
// Threads: requests and cancels come from any thread; the timer thread alone refreshes the
// current tact and posts. The timer thread holds Lock while it posts: with an executor that
// runs items at once, the handler runs under Lock and may re-arm (the lock is recursive) but
// must not wait for another thread that needs Lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/DnAbstractTimer.h"

class TDnTimerEngine;

class TDnTimerObserver final : public TDnObject,
                               public IDnObjectRef,
                               public IDnIOResponse,
                               public IDnTimerObserver {
public:
  TDnTimerObserver(TDnTimerEngine* engine, IDnChannel* channel, void* key, uint32_t startTact, uint32_t tacts,
                   IDnTimerHandler* handler);

  // IDnObjectRef
  TDnObject* GetObjectRef() override { return this; }
  // IDnIOResponse: the channel as IDnChannelAffinity, or none; the notification itself.
  TDnPtr<IInterface> GetChannel() override;
  void CallHandler(TDnThreadContext* Context) override;
  // IDnTimerObserver
  uint32_t ExpireTact() override { return expireTact_; }
  void Cancel() override;

  uint32_t StartTact() const { return startTact_; }
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
  friend class TDnTimerEngine;
  ~TDnTimerObserver() override = default;

  TDnTimerEngine* const engine_;  // not counted: the engine outlives its queue
  void* const key_;
  const uint32_t startTact_;
  const uint32_t expireTact_;
  std::atomic<bool> cancelled_{false};
  std::mutex refsLock_;  // guards channel_ and handler_ against Cancel racing a notification
  TDnPtr<IDnChannel> channel_;
  TDnPtr<IDnTimerHandler> handler_;
  int32_t heapIndex_ = -1;  // position in the engine's queue, -1 when not queued; under Lock
};

class TDnTimerThread final : public TDnThread {
public:
  explicit TDnTimerThread(TDnTimerEngine* engine) : Engine(engine) { SetThreadName("lw-timer"); }
  ~TDnTimerThread() override;

  TDnTimerEngine* const Engine;

protected:
  void InitThread() override {}
  void DoneThread() override {}
  void Run() override;
};

class TDnTimerEngine final : public TDnAbstractTimerEngine {
public:
  TDnTimerEngine() = default;
  ~TDnTimerEngine() override;

  bool TurnOn() override;
  bool TurnOff() override;
  // Raises "Object is not active." when inactive.
  void RequestTimerNotify(IDnChannel* Channel, uint32_t Tacts, TDnPtr<IDnTimerObserver>& Observer,
                          IDnTimerHandler* Handler, void* Key) override;
  void CancelTimerNotify(IDnTimerObserver* Observer) override;

  // The length of one tact: a second, unless a test asks for a shorter one, before the
  // switch-on, so that what waits a few tacts waits milliseconds.
  void SetTactMilliseconds(uint32_t ms) { tactMs_.store(ms == 0 ? 1 : ms, std::memory_order_relaxed); }
  uint32_t TactMilliseconds() const { return tactMs_.load(std::memory_order_relaxed); }

  // The tact the timer thread last saw.
  uint32_t CurrentTact() const { return currentTact_.load(std::memory_order_relaxed); }
  // Whole tacts since the last switch-on, rounded, read from the monotonic clock.
  uint32_t TactNow() const;
  // Number of observers waiting in the queue.
  size_t PendingCount();

private:
  friend class TDnTimerThread;
  using TObserverRef = TDnPtr<TDnTimerObserver>;

  // One pass of the timer thread; false when it should end.
  bool RunPass(const TDnThread& thread);
  void RefreshTact() { currentTact_.store(TactNow(), std::memory_order_relaxed); }

  // Heap helpers; all under Lock.
  void HeapPush(TObserverRef observer);
  TObserverRef HeapRemoveAt(int32_t index);
  void HeapSwap(int32_t a, int32_t b);
  void SiftUp(int32_t index);
  void SiftDown(int32_t index);

  TDnMutex Lock;
  bool running_ = false;                // accepts requests; under Lock
  std::vector<TObserverRef> Observers;  // min-heap by ExpireTact; element 0 is the earliest
  std::atomic<uint32_t> currentTact_{0};
  std::atomic<uint32_t> tactMs_{1000};
  std::unique_ptr<TDnTimerThread> Thread;
  std::unique_ptr<TDnCondition> NonEmpty;  // signalled when the first observer arrives
  std::unique_ptr<TDnCondition> Wakeup;    // the thread sleeps on it until the earliest expiry
  std::atomic<double> StartTime{0};        // monotonic seconds at TurnOn
};
