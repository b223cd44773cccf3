// A pool of worker threads with one shared first-in-first-out queue: grows by one worker per
// item while every worker is busy (up to MaxThread), shrinks to MinThread while idle, limits
// its queue to MaxQueueSize and can refuse work when overloaded.
//
// Lifetime rules:
// - A worker is created and resumed under Lock by AddWorker. It leaves the Workers list under
//   Lock at the very moment it decides to retire, so PostEvent never counts a leaving worker
//   as free; after that it belongs to nobody, runs OnThreadRemove and DoneThread on its own
//   thread and frees itself.
// - Every worker object counts itself in a live count from construction to destruction.
//   Switching the pool off (and destroying it) waits until that count is zero, because a
//   retired worker still touches the executor (OnDestroyContext, the logger) after it has
//   left the list.
// - Switching the pool off from one of its own workers (an item, OnThreadRemove,
//   OnDestroyContext, ...) would wait for that worker forever; it raises instead. Destroying
//   the executor there cannot raise out of a destructor and ends the process: switch it off
//   and destroy it from another thread (the driver uses its main thread).
// - A wake-up that finds no item is harmless: the worker goes back to waiting unless the idle
//   rule retires it.
//
// Waking: on a machine with few cores the pool must behave like a pool of that many threads.
// A worker that has finished an item is "searching" until it has looked at the queue under
// Lock; while one searches (or spins briefly for the next item), a post wakes nobody. Idle
// workers wait each on its own parker, on a stack: a post that needs a worker wakes the one
// that went idle last, so the same few stay hot and the rest sleep. A woken worker that takes
// an item and still sees items waiting, with nobody searching, wakes the next one: wake-ups
// spread only as fast as the woken really get a core.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/DnAbstractExecutor.h"
#include "platform/Parker.h"

class TDnThreadExecutor;
class TDnWorkerThread;

// Asked before a worker is created; False means no worker this time.
using TDnThreadCreateEvent = std::function<bool(TDnThreadExecutor* Pool)>;
// Told on the worker's own thread when it retires. The answer is advice only: the worker has
// already left the pool and ends whatever it says.
using TDnThreadRemoveEvent =
    std::function<bool(TDnThreadExecutor* Pool, TDnWorkerThread* Thread, TDnThreadContext* Context)>;

// Work a handler leaves for the end of the item it runs in.
using TDnItemEndTask = void (*)(TDnThreadContext* context, void* argument);
// Most tasks one item may leave for its end, those that tasks leave included: a chain of
// operations finishing at once (a peer that always has the next reply ready, a handler that
// starts write after write) is cut off there and goes the ordinary way, through the port and
// the queue, so that it cannot keep one worker to itself.
inline constexpr size_t kDnMaxItemEndTasks = 32;
// On a worker of a thread executor, inside an item, while it has left fewer than
// kDnMaxItemEndTasks: task(context, argument) runs on this worker right after the item's
// handler has returned (tasks in the order left, including the ones tasks leave themselves),
// before the worker looks at the queue again. How the engine finishes an operation that
// completed as it was started without a trip through the port and a second thread. Anywhere
// else, or past the cap: false, and nothing is kept; the caller goes the ordinary way.
bool DnDeferToItemEnd(TDnItemEndTask task, void* argument);
// How many tasks the current item has left so far (0 outside an item).
size_t DnItemEndTaskCount();
// Whether this thread is a worker of pool.
bool DnIsWorkerOf(const TDnAbstractExecutor* pool);

// One thread of the pool.
class TDnWorkerThread final : public TDnThread {
public:
  explicit TDnWorkerThread(TDnThreadExecutor* executor);
  ~TDnWorkerThread() override;

  TDnThreadExecutor* const Executor;
  // True while an item runs.
  std::atomic<bool> Busy{false};

protected:
  void InitThread() override;  // on the new thread, before Run
  void DoneThread() override;  // on the thread, after Run
  void Run() override;

private:
  friend class TDnThreadExecutor;
  // Hands the context to OnDestroyContext, or frees it when nobody takes it.
  void DisposeContext();
  // Runs what the item left for its end (DnDeferToItemEnd).
  void RunItemEndTasks();
  std::vector<std::pair<TDnItemEndTask, void*>> itemEndTasks_;
  // InitThread could not make a context: the worker leaves at once.
  bool contextFailed_ = false;
  // Where an idle worker sleeps; a post or a fellow worker wakes exactly this one.
  platform::Parker parker_;
  // On the executor's idle stack (changed under its Lock; the worker reads it without).
  std::atomic<bool> idle_{false};
  // Where this worker stands in the executor's count of running workers: kOffItem, or on an
  // item as kRunning (counted) or kStuck (left out of the count past a stall). Raised to
  // kRunning under Lock; whoever moves it off kRunning first (the worker coming back, or a
  // stall seen under Lock) takes it out of the count, so it is taken out exactly once.
  static constexpr uint8_t kOffItem = 0;
  static constexpr uint8_t kRunning = 1;
  static constexpr uint8_t kStuck = 2;
  std::atomic<uint8_t> onItem_{kOffItem};
  // Counted in the executor's searching count: it will look at the queue before it sleeps.
  // Set by the worker itself while it is on no stack, or by the poster that takes it off the
  // stack (under Lock); cleared under Lock.
  std::atomic<bool> searching_{false};
};

class TDnThreadExecutor : public TDnAbstractExecutor {
public:
  explicit TDnThreadExecutor(TDnComponent* owner = nullptr);
  // Stops every worker, also those started by PostEvent while the pool was inactive.
  ~TDnThreadExecutor() override;

  // Accepts an item from any thread, active or not (an inactive pool starts a worker for it).
  bool PostEvent(IDnIOResponse* Item) override;
  // One hold of the lock and at most one wake-up for the whole batch.
  size_t PostEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) override;
  // Into the first lane: taken before anything in the shared queue.
  bool PostFirstEvent(IDnIOResponse* Item) override;
  size_t PostFirstEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) override;

  // The pool's one switch, under a name of its own. The component flag of a thread executor
  // (TDnComponent::Active) stays False whatever the pool does: the reactor switches its
  // executor's component flag off at its own switch-off while the pool must keep running, and
  // connect code reads that flag. So that a call cannot reach one or the other depending on
  // the type it is made through, the component's names are not offered here at all.
  bool PoolActive() const { return poolActive_.load(std::memory_order_acquire); }
  // From the application's main thread (never from a worker of this pool, which raises).
  void SwitchPool(bool on);
  bool Active() const = delete;     // the pool: PoolActive; the inert flag: through the base
  void SetActive(bool) = delete;    // the pool: SwitchPool

  bool RefuseOverload() const { return refuseOverload_.load(std::memory_order_relaxed); }
  void SetRefuseOverload(bool value) { refuseOverload_.store(value, std::memory_order_relaxed); }
  bool PreCreateThreads() const { return preCreateThreads_.load(std::memory_order_relaxed); }
  void SetPreCreateThreads(bool value) { preCreateThreads_.store(value, std::memory_order_relaxed); }
  int32_t MinThread() const { return minThread_.load(std::memory_order_relaxed); }
  // Negative or above MaxThread: "Invalid parameter passed to function.", old value kept.
  void SetMinThread(int32_t value);
  int32_t MaxThread() const { return maxThread_.load(std::memory_order_relaxed); }
  // Negative or below MinThread: "Invalid parameter passed to function.", old value kept.
  void SetMaxThread(int32_t value);
  int32_t MaxQueueSize() const { return maxQueueSize_.load(std::memory_order_relaxed); }
  void SetMaxQueueSize(int32_t value) { maxQueueSize_.store(value, std::memory_order_relaxed); }
  bool SyncContextCreating() const { return syncContextCreating_.load(std::memory_order_relaxed); }
  void SetSyncContextCreating(bool value) { syncContextCreating_.store(value, std::memory_order_relaxed); }
  // The scheduling priority of workers created from now on (platform::kThreadPriority...):
  // normal unless the application asks for less.
  int WorkerPriority() const { return workerPriority_.load(std::memory_order_relaxed); }
  void SetWorkerPriority(int value) { workerPriority_.store(value, std::memory_order_relaxed); }

  // A pool of exactly `workers` threads, started at activation, whose queue never refuses:
  // the shape every engine user here wants.
  void UseFixedPool(int32_t workers);

  // Set these while the pool is idle.
  TDnThreadCreateEvent OnThreadCreate;
  TDnThreadRemoveEvent OnThreadRemove;

  // Workers in the pool right now (retired ones still finishing are not counted).
  int32_t WorkerCount();
  // Items waiting in the queue.
  int32_t QueueCount();
  // Workers asleep on the idle stack, waiting for a post to wake them.
  int32_t SleepingCount();

  // How many workers the pool keeps running at once when it has the choice, as a completion
  // port's concurrency value does: a post, or a worker taking an item while more wait, wakes
  // another worker only while fewer than this are busy; the busy ones take the rest when they
  // are done. Sixteen workers all woken for a batch on a machine of two cores would spend
  // their time queueing for the same locks and switching threads. A busy worker that blocks
  // still counts, so the queue can stall: an idle worker at its 100 ms check that finds items
  // waiting and none taken for that long leaves every worker then on an item out of the count
  // until it comes back, and takes the next item itself. Until they are back, posts wake
  // workers as if the stuck ones were not there; once back, they step aside while the others
  // fill the concurrency. Default: the number of cores; 0: no limit (every post wakes a
  // worker while any is idle).
  int32_t Concurrency() const { return concurrency_.load(std::memory_order_relaxed); }
  void SetConcurrency(int32_t value) { concurrency_.store(value < 0 ? 0 : value, std::memory_order_relaxed); }
  // Times an idle worker found the queue stalled (no item taken for a whole idle check: the
  // running workers blocked, or off their cores that long), left them out of the count and
  // took an item.
  uint64_t StallJoinCount();
  int32_t BusyCount() const { return busyCount_.load(std::memory_order_relaxed); }

protected:
  // The component flag stays False: see PoolActive above.
  bool TurnOn() override { return false; }
  bool TurnOff() override { return false; }

private:
  friend class TDnWorkerThread;

  // Under Lock: asks OnThreadCreate, creates and starts one worker.
  void AddWorker();
  // Under Lock: the rules of PostEvent for one item; queues it when accepted.
  bool QueueItem(TDnPtr<IDnIOResponse>& item, bool first = false);
  size_t QueueItems(std::vector<TDnPtr<IDnIOResponse>>& Items, bool first);
  size_t QueuedLocked() const { return queue_.size() + firstLane_.size(); }
  // Under Lock: when items wait and no worker is searching, takes the most recently idle
  // worker off the stack, counts it searching and wakes it.
  void WakeIdleWorker();
  // Under Lock: Worker stops being counted as searching.
  void StopSearching(TDnWorkerThread* Worker);
  // Under Lock: a worker back from an item goes on top of the idle stack, so that the next
  // post wakes it first.
  void GoIdle(TDnWorkerThread* Worker);
  // Under Lock: Worker takes the next item (first lane or shared queue) and counts as running.
  void TakeItem(TDnWorkerThread* Worker, TDnPtr<IDnIOResponse>& Item);
  // Without the lock: Worker is done with its item (see BelowConcurrency for the order).
  void LeaveItem(TDnWorkerThread* Worker);
  // Under Lock: items wait, and none has been taken for a whole idle check.
  bool QueueStalled() const;
  // Under Lock: every worker now running an item is left out of the running count until it
  // comes back (see Concurrency).
  void LeaveStuckWorkersOut();
  // Without the lock: Worker will look at the queue before it sleeps.
  void StartSearching(TDnWorkerThread* Worker);
  // A worker about to sleep first watches the queue for a short while, if few others do.
  void SpinForWork();
  // Takes Worker out of the pool and tells it to end; it frees itself when its Run ends.
  void RemoveWorker(TDnWorkerThread* Worker);
  // One step of a worker's wait. True with Item set: run it. True with none: the worker has
  // been taken out of the pool and must end. False: nothing yet, ask again.
  bool FetchWork(TDnWorkerThread* Worker, TDnPtr<IDnIOResponse>& Item);
  // Reports through Logger at LogLevel; a failing logger is ignored.
  void LogError(const std::string& Msg);

  void StartPool();
  // Ends every worker, waits until each has really finished and drops the queue unrun.
  void StopPool();
  // Keeps workerCount_ in step with workers_; under Lock.
  void WorkersChanged() { workerCount_.store(static_cast<int32_t>(workers_.size()), std::memory_order_relaxed); }
  void WorkerCreated();
  void WorkerDestroyed();

  std::deque<TDnPtr<IDnIOResponse>> queue_;
  // Work of connections being opened, run before queue_; both count against MaxQueueSize.
  std::deque<TDnPtr<IDnIOResponse>> firstLane_;
  int32_t firstInARow_ = 0;  // items taken from firstLane_ while queue_ had work too
  // queue_.size(), readable without the lock by spinning workers.
  std::atomic<int32_t> queued_{0};
  std::vector<TDnWorkerThread*> workers_;
  // Idle workers, the most recently idle last; under Lock.
  std::vector<TDnWorkerThread*> idleStack_;
  // Workers that will look at the queue before they sleep; raised by a worker without the
  // lock, lowered and read by posters under it.
  std::atomic<int32_t> searching_{0};
  std::atomic<int32_t> spinning_{0};
  // workers_.size(), readable without the lock: an idle worker skips the retire check (and
  // its lock) while the pool is at or below MinThread.
  std::atomic<int32_t> workerCount_{0};
  std::atomic<int32_t> busyCount_{0};
  // The busy workers the concurrency counts: all but those left out as stuck past a stall.
  std::atomic<int32_t> runningCount_{0};
  std::atomic<int32_t> concurrency_{DefaultConcurrency()};
  // When the last item was taken out of the queue (under Lock): how an idle worker tells a
  // stalled queue from one the running workers are draining. Every worker still on an item
  // took it then or earlier.
  uint64_t lastTakeAtMs_ = 0;  // platform::CoarseMonotonicMillis
  uint64_t stallJoins_ = 0;  // see StallJoinCount; under Lock
  static int32_t DefaultConcurrency();
  // Under Lock: whether another running worker is welcome (see Concurrency). Read before
  // searching_: a worker back from an item raises searching_ before it lowers runningCount_
  // (with release), so a reader that sees the lower count also sees it searching, and does not
  // take it for a pool with nobody coming to the queue.
  bool BelowConcurrency() const {
    const int32_t limit = Concurrency();
    return limit == 0 || runningCount_.load(std::memory_order_acquire) < limit;
  }
  TDnMutex lock_;
  std::atomic<bool> stopping_{false};

  std::atomic<bool> poolActive_{false};
  std::atomic<bool> refuseOverload_{false};
  std::atomic<bool> preCreateThreads_{false};
  std::atomic<int32_t> minThread_{0};
  std::atomic<int32_t> maxThread_{0x7FFFFFFF};
  std::atomic<int32_t> maxQueueSize_{1024};
  std::atomic<bool> syncContextCreating_{true};
  std::atomic<int> workerPriority_{platform::kThreadPriorityNormal};

  // Worker objects in existence, retired ones included; StopPool waits for zero.
  std::mutex liveMutex_;
  std::condition_variable liveGone_;
  int32_t liveCount_ = 0;
};
