#include "engine/DnThreadExecutor.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/DnTlsThreadState.h"
#include "platform/Clock.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// The pool whose worker runs on this thread, set once when the worker starts. Lets StopPool
// refuse to wait for the very thread it runs on.
thread_local const TDnThreadExecutor* tWorkerPool = nullptr;

// The item-end task list of the item running on this thread; null outside an item.
thread_local std::vector<std::pair<TDnItemEndTask, void*>>* tItemEndTasks = nullptr;

// How long an idle worker waits before it looks at the retire and stop rules again.
constexpr uint32_t kIdleCheckMs = 100;
// A queue from which nothing has been taken for this long is stalled: the workers on items
// are blocked, or off their cores that long.
// Read from the coarse clock, stamped at every take: the hardware clock read per item cost
// more than the whole stall rule, and the rule never cares for a few ms.
constexpr uint64_t kStallMs = kIdleCheckMs;

// Items of the first lane taken in a row while the shared queue waits: enough that a ramp-up
// under load goes at nearly full speed, few enough that the busy clients keep going.
constexpr int32_t kFirstLaneRun = 8;

// How long a worker that found the queue empty watches it before it sleeps: about what a
// wake-up costs (a futex wake and a switch of thread), so that an item posted right after
// finds a worker awake; longer would only burn a core the completion thread may need.
constexpr auto kSpinTime = std::chrono::microseconds(10);

// At most half the cores spin at once (at least one): spinning must not take the core that
// would produce the next item.
int32_t MaxSpinners() {
  static const int32_t spinners = std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency() / 2));
  return spinners;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}
}  // namespace

bool DnDeferToItemEnd(TDnItemEndTask task, void* argument) {
  if (!tItemEndTasks || tItemEndTasks->size() >= kDnMaxItemEndTasks) return false;
  tItemEndTasks->emplace_back(task, argument);
  return true;
}

size_t DnItemEndTaskCount() { return tItemEndTasks ? tItemEndTasks->size() : 0; }

bool DnIsWorkerOf(const TDnAbstractExecutor* pool) { return pool != nullptr && tWorkerPool == pool; }

// ---- TDnWorkerThread ----

TDnWorkerThread::TDnWorkerThread(TDnThreadExecutor* executor) : Executor(executor) {
  SetThreadName("lw-worker");
  Executor->WorkerCreated();
}

// The last thing a worker does; the executor may be destroyed the moment this has run.
TDnWorkerThread::~TDnWorkerThread() { Executor->WorkerDestroyed(); }

void TDnWorkerThread::InitThread() {
  tWorkerPool = Executor;
  if (Context) return;  // made by the creating thread
  try {
    Context = Executor->OnCreateContext ? Executor->OnCreateContext(this) : new TDnThreadContext(this);
  } catch (const std::exception& e) {
    Executor->LogError(e.what());
    contextFailed_ = true;
  } catch (...) {
    contextFailed_ = true;
  }
}

void TDnWorkerThread::DoneThread() {
  try {
    DisposeContext();
  } catch (const std::exception& e) {
    Executor->LogError(e.what());
  } catch (...) {
    // Nothing can be reported for an exception of unknown kind; the worker ends all the same.
  }
  // Workers are not joined: the state of a worker that ran TLS goes back before the pool
  // counts it gone, not at the thread's exit, which the process's end may overtake.
  DnTlsThreadStop();
}

void TDnWorkerThread::DisposeContext() {
  TDnThreadContext* context = Context;
  Context = nullptr;
  if (!context) return;
  if (Executor->OnDestroyContext)
    Executor->OnDestroyContext(context);
  else
    delete context;
}

void TDnWorkerThread::RunItemEndTasks() {
  // By index: a task may leave more.
  for (size_t i = 0; i < itemEndTasks_.size(); ++i) {
    const auto [task, argument] = itemEndTasks_[i];
    try {
      task(Context, argument);
    } catch (const std::exception& e) {
      Executor->LogError(e.what());
    } catch (...) {
      Executor->LogError("unknown exception");
    }
  }
  itemEndTasks_.clear();
}

void TDnWorkerThread::Run() {
  TDnThreadExecutor* const pool = Executor;
  bool retire = contextFailed_;
  if (!retire) pool->StartSearching(this);
  while (!retire) {
    try {
      TDnPtr<IDnIOResponse> item;
      bool fetched = false;
      while (!(fetched = pool->FetchWork(this, item)) && !Terminated()) {
      }
      if (item && (!fetched || Terminated())) {
        // Taken just as the pool is being stopped: dropped like the rest of the queue.
        pool->LeaveItem(this);
        item = nullptr;
      }
      if (!item) {
        retire = true;
        break;
      }
      // FetchWork counted this worker busy when it took the item.
      Busy.store(true, std::memory_order_relaxed);
      bool unknownFailure = false;
      tItemEndTasks = &itemEndTasks_;
      try {
        item->CallHandler(Context);
      } catch (const std::exception& e) {
        pool->LogError(e.what());
      } catch (...) {
        unknownFailure = true;
      }
      // Also after a failed handler: a task may hold what the item started.
      RunItemEndTasks();
      tItemEndTasks = nullptr;
      Busy.store(false, std::memory_order_relaxed);
      // Looking at the queue again before anyone could think this worker asleep.
      pool->StartSearching(this);
      pool->LeaveItem(this);  // after: see BelowConcurrency
      item = nullptr;  // released before waiting for the next one
      // An exception of unknown kind ends this worker, but through the pool's own retire path,
      // so the pool stays consistent and can be stopped.
      if (unknownFailure) retire = true;
    } catch (const std::exception& e) {
      pool->LogError(e.what());
    } catch (...) {
      retire = true;
    }
  }
  // Usually done already by FetchWork; a second call finds the worker gone from the list.
  pool->RemoveWorker(this);
  if (pool->OnThreadRemove) {
    try {
      // The answer is advice only: the worker has left the pool and ends in any case.
      (void)pool->OnThreadRemove(pool, this, Context);
    } catch (const std::exception& e) {
      pool->LogError(e.what());
    } catch (...) {
    }
  }
}

// ---- TDnThreadExecutor ----

TDnThreadExecutor::TDnThreadExecutor(TDnComponent* owner) : TDnAbstractExecutor(owner) {}

int32_t TDnThreadExecutor::DefaultConcurrency() {
  return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

TDnThreadExecutor::~TDnThreadExecutor() {
  // Workers may run even though the pool was never switched on (PostEvent starts them), and
  // each of them refers to this executor until its last instruction.
  StopPool();
}

void TDnThreadExecutor::SwitchPool(bool on) {
  if (on == PoolActive()) return;
  if (on)
    StartPool();
  else
    StopPool();
}

void TDnThreadExecutor::SetMinThread(int32_t value) {
  TDnLock guard(lock_);
  if (value < 0 || value > MaxThread()) throw EDnException(ErrInvalidParameter, 0);
  minThread_.store(value, std::memory_order_relaxed);
}

void TDnThreadExecutor::SetMaxThread(int32_t value) {
  TDnLock guard(lock_);
  if (value < 0 || value < MinThread()) throw EDnException(ErrInvalidParameter, 0);
  maxThread_.store(value, std::memory_order_relaxed);
}

int32_t TDnThreadExecutor::WorkerCount() {
  TDnLock guard(lock_);
  return static_cast<int32_t>(workers_.size());
}

int32_t TDnThreadExecutor::QueueCount() {
  TDnLock guard(lock_);
  return static_cast<int32_t>(QueuedLocked());
}

uint64_t TDnThreadExecutor::StallJoinCount() {
  TDnLock guard(lock_);
  return stallJoins_;
}

int32_t TDnThreadExecutor::SleepingCount() {
  TDnLock guard(lock_);
  return static_cast<int32_t>(idleStack_.size());
}

bool TDnThreadExecutor::PostEvent(IDnIOResponse* Item) {
  // Channel affinity is never bound in this system, so every item takes the shared queue and
  // the item is not asked for its channel at all.
  TDnPtr<IDnIOResponse> item(Item);  // released after the lock when refused
  if (!item) return false;
  TDnLock guard(lock_);
  if (!QueueItem(item)) return false;
  WakeIdleWorker();
  return true;
}

bool TDnThreadExecutor::PostFirstEvent(IDnIOResponse* Item) {
  TDnPtr<IDnIOResponse> item(Item);
  if (!item) return false;
  TDnLock guard(lock_);
  if (!QueueItem(item, true)) return false;
  WakeIdleWorker();
  return true;
}

size_t TDnThreadExecutor::PostEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) { return QueueItems(Items, false); }

size_t TDnThreadExecutor::PostFirstEvents(std::vector<TDnPtr<IDnIOResponse>>& Items) { return QueueItems(Items, true); }

size_t TDnThreadExecutor::QueueItems(std::vector<TDnPtr<IDnIOResponse>>& Items, bool first) {
  size_t accepted = 0;
  {
    TDnLock guard(lock_);
    for (TDnPtr<IDnIOResponse>& item : Items)
      if (item && QueueItem(item, first)) ++accepted;
    // One wake-up: the woken worker wakes the next one if items are still waiting when it
    // takes its own.
    WakeIdleWorker();
  }
  Items.clear();  // the refused ones are released here, after the lock
  return accepted;
}

bool TDnThreadExecutor::QueueItem(TDnPtr<IDnIOResponse>& item, bool first) {
  if (static_cast<int64_t>(QueuedLocked()) >= MaxQueueSize()) return false;
  const int32_t busy = busyCount_.load(std::memory_order_relaxed);
  if (busy >= MaxThread()) {
    if (RefuseOverload()) return false;
  } else if (busy >= static_cast<int32_t>(workers_.size())) {
    AddWorker();  // even when nothing is created the item is queued and waits
  }
  (first ? firstLane_ : queue_).push_back(std::move(item));
  queued_.store(static_cast<int32_t>(QueuedLocked()), std::memory_order_release);
  return true;
}

void TDnThreadExecutor::WakeIdleWorker() {
  // A searching worker looks at the queue under this lock before it sleeps: it will see the
  // items. Without one, the most recently idle worker goes.
  if (QueuedLocked() == 0 || idleStack_.empty()) return;
  const bool below = BelowConcurrency();  // first: see BelowConcurrency
  if (!below || searching_.load(std::memory_order_relaxed) > 0) return;
  TDnWorkerThread* worker = idleStack_.back();
  idleStack_.pop_back();
  worker->idle_.store(false, std::memory_order_relaxed);
  worker->searching_.store(true, std::memory_order_relaxed);
  searching_.fetch_add(1, std::memory_order_relaxed);
  // Under the lock: a worker whose 100 ms check came first may retire and free itself as soon
  // as it gets the lock. The wake-up costs a system call only when it really sleeps.
  worker->parker_.Unpark();
}

void TDnThreadExecutor::StartSearching(TDnWorkerThread* Worker) {
  // The worker is on no stack here, so nobody else changes its flag meanwhile.
  if (!Worker->searching_.exchange(true, std::memory_order_relaxed)) searching_.fetch_add(1, std::memory_order_relaxed);
}

void TDnThreadExecutor::StopSearching(TDnWorkerThread* Worker) {
  if (Worker->searching_.exchange(false, std::memory_order_relaxed)) searching_.fetch_sub(1, std::memory_order_relaxed);
}

void TDnThreadExecutor::GoIdle(TDnWorkerThread* Worker) {
  StopSearching(Worker);
  Worker->idle_.store(true, std::memory_order_relaxed);
  idleStack_.push_back(Worker);
}

void TDnThreadExecutor::TakeItem(TDnWorkerThread* Worker, TDnPtr<IDnIOResponse>& Item) {
  // The first lane goes first, but every so many of its items one of the shared queue goes
  // between: a long ramp-up slows the busy clients down without stopping them.
  const bool fromFirst = !firstLane_.empty() && (queue_.empty() || firstInARow_ < kFirstLaneRun);
  firstInARow_ = fromFirst && !queue_.empty() ? firstInARow_ + 1 : 0;
  std::deque<TDnPtr<IDnIOResponse>>& lane = fromFirst ? firstLane_ : queue_;
  Item = std::move(lane.front());
  lane.pop_front();
  lastTakeAtMs_ = platform::CoarseMonotonicMillis();
  queued_.store(static_cast<int32_t>(QueuedLocked()), std::memory_order_release);
  // Counted at once, so a PostEvent right now sees that no worker is free.
  busyCount_.fetch_add(1, std::memory_order_relaxed);
  runningCount_.fetch_add(1, std::memory_order_relaxed);
  Worker->onItem_.store(TDnWorkerThread::kRunning, std::memory_order_relaxed);
}

void TDnThreadExecutor::LeaveItem(TDnWorkerThread* Worker) {
  // A worker left out as stuck is no longer in the running count.
  if (Worker->onItem_.exchange(TDnWorkerThread::kOffItem, std::memory_order_relaxed) == TDnWorkerThread::kRunning)
    runningCount_.fetch_sub(1, std::memory_order_release);
  busyCount_.fetch_sub(1, std::memory_order_release);
}

bool TDnThreadExecutor::QueueStalled() const {
  return QueuedLocked() != 0 && platform::CoarseMonotonicMillis() - lastTakeAtMs_ >= kStallMs;
}

void TDnThreadExecutor::LeaveStuckWorkersOut() {
  for (TDnWorkerThread* worker : workers_) {
    uint8_t running = TDnWorkerThread::kRunning;
    if (worker->onItem_.compare_exchange_strong(running, TDnWorkerThread::kStuck, std::memory_order_relaxed))
      runningCount_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void TDnThreadExecutor::SpinForWork() {
  if (spinning_.fetch_add(1, std::memory_order_relaxed) >= MaxSpinners()) {
    spinning_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (uint32_t i = 1;; ++i) {
    if (queued_.load(std::memory_order_acquire) > 0 || stopping_.load(std::memory_order_relaxed)) break;
    CpuRelax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);
}

void TDnThreadExecutor::AddWorker() {
  try {
    if (OnThreadCreate && !OnThreadCreate(this)) {
      LogError("Cannot create thread.");
      return;
    }
  } catch (const std::exception& e) {
    LogError(e.what());
    return;
  }
  auto* worker = new TDnWorkerThread(this);
  worker->SetPriority(WorkerPriority());
  if (!SyncContextCreating()) {
    try {
      worker->Context = OnCreateContext ? OnCreateContext(worker) : new TDnThreadContext(worker);
    } catch (const std::exception& e) {
      delete worker;
      LogError(e.what());
      return;
    }
  }
  workers_.push_back(worker);
  WorkersChanged();
  try {
    worker->Resume();
  } catch (...) {
    workers_.pop_back();
    WorkersChanged();
    worker->DisposeContext();
    delete worker;
    LogError("Cannot create thread.");
  }
}

void TDnThreadExecutor::RemoveWorker(TDnWorkerThread* Worker) {
  try {
    TDnLock guard(lock_);
    Worker->SetFreeOnTerminate(true);
    for (auto it = workers_.begin(); it != workers_.end(); ++it)
      if (*it == Worker) {
        workers_.erase(it);
        WorkersChanged();
        break;
      }
    if (Worker->idle_.exchange(false, std::memory_order_relaxed))
      idleStack_.erase(std::find(idleStack_.begin(), idleStack_.end(), Worker));
    StopSearching(Worker);
    Worker->Terminate();
  } catch (...) {
    LogError("Cannot remove thread.");
  }
}

bool TDnThreadExecutor::FetchWork(TDnWorkerThread* Worker, TDnPtr<IDnIOResponse>& Item) {
  Item = nullptr;
  if (stopping_.load(std::memory_order_acquire)) {
    RemoveWorker(Worker);
    return true;
  }
  // A worker just back from an item watches the queue briefly; one already idle (back from
  // its 100 ms check) goes straight to the rules below.
  if (!Worker->idle_.load(std::memory_order_relaxed)) SpinForWork();
  {
    // The retire decision and leaving the list happen under one hold of the lock: a PostEvent
    // in between would otherwise count this worker as free and add none, leaving its item
    // with nobody to run it.
    TDnLock guard(lock_);
    if (stopping_.load(std::memory_order_acquire)) {
      RemoveWorker(Worker);
      return true;
    }
    if (QueuedLocked() == 0) {
      if (static_cast<int32_t>(workers_.size()) > MinThread() &&
          Worker->PinCount.load(std::memory_order_relaxed) == 0) {
        RemoveWorker(Worker);
        return true;
      }
      // Idle: on top of the stack, so that the next post wakes this worker first.
      if (!Worker->idle_.load(std::memory_order_relaxed)) GoIdle(Worker);
    } else if (const bool below = BelowConcurrency();  // first: see BelowConcurrency
               !below && !Worker->idle_.load(std::memory_order_relaxed)) {
      // Back from an item while as many others run as the concurrency allows (it was lowered,
      // or this one was left out as stuck and the others stood in for it): it steps aside.
      GoIdle(Worker);
    } else if (Worker->idle_.load(std::memory_order_relaxed) &&
               (searching_.load(std::memory_order_relaxed) > 0 || (!below && !QueueStalled()))) {
      // Back from its 100 ms check while a woken worker is on its way to the queue, or enough
      // workers run and the queue moves: they take the items; this worker sleeps on.
    } else {
      if (!below) {
        // An idle worker that found the queue stalled: the workers on items stop counting, so
        // that this one and, through posts, others take their place until they are back.
        ++stallJoins_;
        LeaveStuckWorkersOut();
      }
      if (Worker->idle_.exchange(false, std::memory_order_relaxed))
        idleStack_.erase(std::find(idleStack_.begin(), idleStack_.end(), Worker));
      StopSearching(Worker);
      TakeItem(Worker, Item);
      WakeIdleWorker();
    }
  }
  if (Item) return true;
  // Woken by a post (which took this worker off the stack and counts it searching), by a
  // stop, or after kIdleCheckMs to look at the retire rule again. A wake-up meant for an
  // earlier sleep just makes one more turn.
  Worker->parker_.Park(kIdleCheckMs);
  return false;
}

void TDnThreadExecutor::UseFixedPool(int32_t workers) {
  // The maximum first, so a larger pool never fails the MinThread <= MaxThread check.
  if (workers > MaxThread()) {
    SetMaxThread(workers);
    SetMinThread(workers);
  } else {
    SetMinThread(workers);
    SetMaxThread(workers);
  }
  SetPreCreateThreads(true);
  SetMaxQueueSize(0x7FFFFFFF);
}

void TDnThreadExecutor::LogError(const std::string& Msg) {
  // An inactive or failing logger must not take a worker down.
  DnLogQuietly(Logger.get(), LogLevel, Msg);
}

void TDnThreadExecutor::StartPool() {
  TDnLock guard(lock_);
  stopping_.store(false, std::memory_order_release);
  if (PreCreateThreads())
    for (int32_t i = 0; i < MinThread(); ++i) AddWorker();
  poolActive_.store(true, std::memory_order_release);
}

void TDnThreadExecutor::StopPool() {
  if (tWorkerPool == this)
    throw EDnException("The thread executor cannot be stopped from one of its own worker threads.");
  std::deque<TDnPtr<IDnIOResponse>> dropped;  // released after the lock, never run
  {
    TDnLock guard(lock_);
    stopping_.store(true, std::memory_order_release);
    for (TDnWorkerThread* worker : workers_) worker->Terminate();
    // Wake every idle worker at once rather than letting each find out at its next check.
    for (TDnWorkerThread* worker : workers_) worker->parker_.Unpark();
    // Workers leave through their retire path; a busy one finishes its item first. Wait until
    // each has really finished, not just left the list. New workers cannot appear while the
    // lock is held, so a zero seen under it stays zero.
    for (;;) {
      {
        std::lock_guard<std::mutex> live(liveMutex_);
        if (liveCount_ == 0) break;
      }
      lock_.Release();
      {
        std::unique_lock<std::mutex> live(liveMutex_);
        liveGone_.wait(live, [this] { return liveCount_ == 0; });
      }
      lock_.Acquire();
    }
    dropped.swap(queue_);
    for (TDnPtr<IDnIOResponse>& item : firstLane_) dropped.push_back(std::move(item));
    firstLane_.clear();
    queued_.store(0, std::memory_order_release);
    idleStack_.clear();
    workers_.clear();
    WorkersChanged();
    poolActive_.store(false, std::memory_order_release);
    stopping_.store(false, std::memory_order_release);
  }
}

void TDnThreadExecutor::WorkerCreated() {
  std::lock_guard<std::mutex> live(liveMutex_);
  ++liveCount_;
}

void TDnThreadExecutor::WorkerDestroyed() {
  std::lock_guard<std::mutex> live(liveMutex_);
  if (--liveCount_ == 0) liveGone_.notify_all();
}
