#include "engine/DnThreadExecutor.h"

namespace {
// The pool whose worker runs on this thread, set once when the worker starts. Lets StopPool
// refuse to wait for the very thread it runs on.
thread_local const TDnThreadExecutor* tWorkerPool = nullptr;

// How long an idle worker waits before it looks at the retire and stop rules again.
constexpr uint32_t kIdleCheckMs = 100;
}  // namespace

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

void TDnWorkerThread::Run() {
  TDnThreadExecutor* const pool = Executor;
  bool retire = contextFailed_;
  while (!retire) {
    try {
      TDnPtr<IDnIOResponse> item;
      bool fetched = false;
      while (!(fetched = pool->FetchWork(this, item)) && !Terminated()) {
      }
      if (item && (!fetched || Terminated())) {
        // Taken just as the pool is being stopped: dropped like the rest of the queue.
        pool->busyCount_.fetch_sub(1, std::memory_order_relaxed);
        item = nullptr;
      }
      if (!item) {
        retire = true;
        break;
      }
      // FetchWork counted this worker busy when it took the item.
      Busy.store(true, std::memory_order_relaxed);
      bool unknownFailure = false;
      try {
        item->CallHandler(Context);
      } catch (const std::exception& e) {
        pool->LogError(e.what());
      } catch (...) {
        unknownFailure = true;
      }
      Busy.store(false, std::memory_order_relaxed);
      pool->busyCount_.fetch_sub(1, std::memory_order_relaxed);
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

TDnThreadExecutor::~TDnThreadExecutor() {
  // Workers may run even though the pool was never switched on (PostEvent starts them), and
  // each of them refers to this executor until its last instruction.
  StopPool();
}

void TDnThreadExecutor::SetActive(bool value) {
  if (value == Active()) return;
  if (value)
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
  return static_cast<int32_t>(queue_.size());
}

bool TDnThreadExecutor::PostEvent(IDnIOResponse* Item) {
  // Channel affinity is never bound in this system, so every item takes the shared queue and
  // the item is not asked for its channel at all.
  TDnPtr<IDnIOResponse> item(Item);  // released after the lock when refused
  if (!item) return false;
  {
    TDnLock guard(lock_);
    if (static_cast<int64_t>(queue_.size()) >= MaxQueueSize()) return false;
    const int32_t busy = busyCount_.load(std::memory_order_relaxed);
    if (busy >= MaxThread()) {
      if (RefuseOverload()) return false;
    } else if (busy >= static_cast<int32_t>(workers_.size())) {
      AddWorker();  // even when nothing is created the item is queued and waits
    }
    queue_.push_back(std::move(item));
  }
  // Signalled after the lock: a worker woken while the poster still held it would only
  // block on it again. A unit that arrives after its item was taken by another worker is a
  // spurious wake-up, which FetchWork tolerates.
  workSignal_.Release();
  return true;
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
  if (workerCount_.load(std::memory_order_relaxed) > MinThread()) {
    // The retire decision and leaving the list happen under one hold of the lock: a PostEvent
    // in between would otherwise count this worker as free and add none, leaving its item
    // with nobody to run it.
    TDnLock guard(lock_);
    if (queue_.empty() && static_cast<int32_t>(workers_.size()) > MinThread() &&
        Worker->PinCount.load(std::memory_order_relaxed) == 0) {
      RemoveWorker(Worker);
      return true;
    }
  }
  if (workSignal_.Wait(kIdleCheckMs) != wrSignaled) return false;
  TDnLock guard(lock_);
  if (stopping_.load(std::memory_order_acquire)) {
    RemoveWorker(Worker);
    return true;
  }
  if (queue_.empty()) {
    // A wake-up without an item (its item went to a busy worker that came back first, or it
    // is left from a stop) retires the worker only by the idle rule, never below MinThread.
    if (static_cast<int32_t>(workers_.size()) > MinThread() &&
        Worker->PinCount.load(std::memory_order_relaxed) == 0) {
      RemoveWorker(Worker);
      return true;
    }
    return false;
  }
  Item = std::move(queue_.front());
  queue_.pop_front();
  // Counted busy at once, so a PostEvent right now sees that no worker is free.
  busyCount_.fetch_add(1, std::memory_order_relaxed);
  return true;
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
    for (size_t i = 0; i <= workers_.size(); ++i) workSignal_.Release();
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
    // Units left for dropped items (and the wake-ups above) would make the next workers wake
    // to an empty queue and retire below MinThread.
    while (workSignal_.Wait(0) == wrSignaled) {
    }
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
