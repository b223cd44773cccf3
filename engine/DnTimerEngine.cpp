#include "engine/DnTimerEngine.h"

#include <algorithm>

#include "platform/Clock.h"

namespace {
// The first room of the queue; it doubles whenever it is full.
constexpr size_t kInitialCapacity = 4096;
// Longest single sleep; the thread simply looks again afterwards (keeps the milliseconds
// within 32 bits).
constexpr uint32_t kMaxSleepTacts = 3600;
}  // namespace

// --- TDnTimerObserver ---------------------------------------------------------------------

TDnTimerObserver::TDnTimerObserver(TDnTimerEngine* engine, IDnChannel* channel, void* key, uint32_t startTact,
                                   uint32_t tacts, IDnTimerHandler* handler)
    : engine_(engine),
      key_(key),
      startTact_(startTact),
      expireTact_(startTact + tacts),
      channel_(channel),
      handler_(handler) {}

TDnPtr<IInterface> TDnTimerObserver::GetChannel() {
  std::lock_guard<std::mutex> guard(refsLock_);
  return DnQuery<IDnChannelAffinity>(channel_);
}

void TDnTimerObserver::CallHandler(TDnThreadContext* Context) {
  TDnPtr<IDnTimerHandler> handler;
  TDnPtr<IDnChannel> channel;
  {
    std::lock_guard<std::mutex> guard(refsLock_);
    if (cancelled_.load(std::memory_order_acquire)) return;
    // Posted at most once: the references go with this call.
    handler = std::move(handler_);
    channel = std::move(channel_);
  }
  if (!handler) return;
  try {
    handler->TimerNotify(Context, channel.get(), expireTact_ - startTact_, key_);
  } catch (const std::exception& e) {
    // The logger's own failure (e.g. not active) is not caught here.
    if (TDnAbstractLogger* logger = engine_->Logger.load()) logger->LogMsg(engine_->LogLevel.load(), e.what());
  }
}

void TDnTimerObserver::Cancel() {
  TDnPtr<IDnChannel> channel;
  {
    std::lock_guard<std::mutex> guard(refsLock_);
    channel = std::move(channel_);
    // The handler is the timer, which may be freed as soon as the engine is off. So it goes
    // under the lock (the switch-off cancels every queued observer and so waits for a
    // requester cancelling at the same moment), and before the flag is published (the timer
    // thread drops a cancelled observer from the queue once it sees the flag).
    handler_ = nullptr;
    cancelled_.store(true, std::memory_order_release);
  }
  // Released here, outside the lock: the channel may go with it.
}

// --- TDnTimerThread -----------------------------------------------------------------------

TDnTimerThread::~TDnTimerThread() {
  Terminate();
  WaitFor();
}

void TDnTimerThread::Run() {
  while (Engine->RunPass(*this)) {
  }
}

// --- TDnTimerEngine -----------------------------------------------------------------------

TDnTimerEngine::~TDnTimerEngine() { SetActive(false); }

uint32_t TDnTimerEngine::TactNow() const {
  const double elapsed = platform::MonotonicSeconds() - StartTime.load(std::memory_order_relaxed);
  return DnRoundedSeconds(elapsed * 1000.0 / TactMilliseconds());
}

size_t TDnTimerEngine::PendingCount() {
  TDnLock guard(Lock);
  return Observers.size();
}

bool TDnTimerEngine::TurnOn() {
  {
    TDnLock guard(Lock);
    Observers.clear();
    Observers.reserve(kInitialCapacity);
    NonEmpty = std::make_unique<TDnCondition>();
    Wakeup = std::make_unique<TDnCondition>();
    running_ = true;
  }
  currentTact_.store(0, std::memory_order_relaxed);
  // Tacts count on the monotonic clock: a change of the wall clock must neither fire nor
  // stall a time-out.
  StartTime.store(platform::MonotonicSeconds(), std::memory_order_relaxed);
  Thread = std::make_unique<TDnTimerThread>(this);
  Thread->SetPriority(platform::kThreadPriorityLowest);
  Thread->Resume();
  RefreshTact();
  return true;
}

bool TDnTimerEngine::TurnOff() {
  {
    // Under Lock, so the thread either sees Terminated before it waits, or is already
    // counted as a waiter when the signals come.
    TDnLock guard(Lock);
    running_ = false;
    Thread->Terminate();
    Wakeup->Signal();
    NonEmpty->Signal();
  }
  Thread->WaitFor();
  Thread.reset();
  std::vector<TObserverRef> pending;
  {
    TDnLock guard(Lock);
    pending.swap(Observers);
    for (TObserverRef& observer : pending) observer->heapIndex_ = -1;
    NonEmpty.reset();
    Wakeup.reset();
  }
  // Discarded unnotified; cancelling also lets go of their channels now, not when their
  // requesters drop them.
  for (TObserverRef& observer : pending) observer->Cancel();
  return false;
}

void TDnTimerEngine::RequestTimerNotify(IDnChannel* Channel, uint32_t Tacts, TDnPtr<IDnTimerObserver>& Observer,
                                        IDnTimerHandler* Handler, void* Key) {
  Observer = nullptr;
  // The tact is read from the clock, not from the thread's last look: a thread that slept
  // long on an empty queue would otherwise date the request in the past and fire it early.
  TObserverRef observer = DnMake<TDnTimerObserver>(this, Channel, Key, TactNow(), Tacts, Handler);
  TDnLock guard(Lock);
  if (!running_) throw EDnException(ErrObjectNotActive, 0);
  if (Observers.size() == Observers.capacity()) Observers.reserve(Observers.capacity() * 2);
  HeapPush(observer);
  if (Observers.size() == 1)
    NonEmpty->Signal();
  else if (Observers[0] == observer)
    Wakeup->Signal();  // expires before the old head: cut the thread's sleep short
  Observer = observer;
}

void TDnTimerEngine::CancelTimerNotify(IDnTimerObserver* Observer) {
  if (!Observer) return;
  Observer->Cancel();
  TDnPtr<IDnObjectRef> ref = DnQuery<IDnObjectRef>(Observer);
  auto* observer = ref ? dynamic_cast<TDnTimerObserver*>(ref->GetObjectRef()) : nullptr;
  if (!observer || observer->engine_ != this) return;
  TObserverRef removed;
  {
    TDnLock guard(Lock);
    if (observer->heapIndex_ >= 0) removed = HeapRemoveAt(observer->heapIndex_);
  }
}

bool TDnTimerEngine::RunPass(const TDnThread& thread) {
  // Declared before the lock guard: released after Lock, the channel may go with them.
  TObserverRef head, done;
  TDnLock guard(Lock);
  if (thread.Terminated()) return false;
  // Refreshed under Lock, so no queued observer was dated after the thread's own tact.
  RefreshTact();
  if (Observers.empty()) {
    NonEmpty->Wait(Lock);
    return true;  // the next pass looks at Terminated and the queue again
  }
  head = Observers[0];
  const uint32_t now = CurrentTact();
  if (head->Cancelled()) {
    done = HeapRemoveAt(0);
  } else if (head->ExpireTact() > now) {
    const uint32_t tacts = std::min(head->ExpireTact() - now, kMaxSleepTacts);
    Wakeup->Wait(Lock, tacts * TactMilliseconds());
  } else {
    try {
      if (TDnAbstractExecutor* executor = Executor.load()) executor->PostEvent(head.get());
    } catch (...) {
      // A failing logger or executor must not end the timer thread with Lock held.
    }
    // The notification may have added or cancelled observers: use the recorded position.
    if (head->heapIndex_ >= 0) done = HeapRemoveAt(head->heapIndex_);
  }
  return true;
}

void TDnTimerEngine::HeapPush(TObserverRef observer) {
  observer->heapIndex_ = static_cast<int32_t>(Observers.size());
  Observers.push_back(std::move(observer));
  SiftUp(static_cast<int32_t>(Observers.size()) - 1);
}

TDnTimerEngine::TObserverRef TDnTimerEngine::HeapRemoveAt(int32_t index) {
  TObserverRef removed = std::move(Observers[index]);
  removed->heapIndex_ = -1;
  const auto last = static_cast<int32_t>(Observers.size()) - 1;
  if (index != last) {
    Observers[index] = std::move(Observers[last]);
    Observers[index]->heapIndex_ = index;
  }
  Observers.pop_back();
  if (index < static_cast<int32_t>(Observers.size())) {
    SiftUp(index);
    SiftDown(index);
  }
  return removed;
}

void TDnTimerEngine::HeapSwap(int32_t a, int32_t b) {
  Observers[a].swap(Observers[b]);
  Observers[a]->heapIndex_ = a;
  Observers[b]->heapIndex_ = b;
}

void TDnTimerEngine::SiftUp(int32_t index) {
  // Strictly less: an observer never passes one with the same expiry.
  while (index > 0) {
    const int32_t parent = (index - 1) / 2;
    if (!(Observers[index]->ExpireTact() < Observers[parent]->ExpireTact())) break;
    HeapSwap(index, parent);
    index = parent;
  }
}

void TDnTimerEngine::SiftDown(int32_t index) {
  const auto count = static_cast<int32_t>(Observers.size());
  for (;;) {
    int32_t smallest = index;
    for (int32_t child : {2 * index + 1, 2 * index + 2})
      if (child < count && Observers[child]->ExpireTact() < Observers[smallest]->ExpireTact()) smallest = child;
    if (smallest == index) break;
    HeapSwap(index, smallest);
    index = smallest;
  }
}
