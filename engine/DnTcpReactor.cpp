#include "engine/DnTcpReactor.h"

#include <thread>

#include "engine/DnCompletionPacket.h"
#include "engine/DnSimpleExecutor.h"
#include "engine/DnThreadExecutor.h"
#include "engine/DnTimer.h"
#include "platform/WinSockErrors.h"

namespace {
// The work items the completion thread has made from the packets of one take: handed to the
// executor in one post after the take. None outside the completion loop (items then go one
// by one).
thread_local std::vector<TDnPtr<IDnIOResponse>>* tPendingPosts = nullptr;
// Those of channels being opened: handed over first, into the executor's first lane.
thread_local std::vector<TDnPtr<IDnIOResponse>>* tPendingFirstPosts = nullptr;

// Set while a worker handles a completion at the end of its item: the handler item it calls
// for is run there too, unless the item has left as many tasks as it may (kDnMaxItemEndTasks);
// then it goes through the queue.
thread_local bool tDispatchAtItemEnd = false;
// Sets that flag for one completion a worker handles itself, and clears it however the
// handling ends.
struct TDispatchAtItemEnd {
  TDispatchAtItemEnd() { tDispatchAtItemEnd = true; }
  ~TDispatchAtItemEnd() { tDispatchAtItemEnd = false; }
};

void RunItemAtEnd(TDnThreadContext* context, void* argument) {
  auto* item = static_cast<IDnIOResponse*>(argument);
  TDnPtr<IDnIOResponse> held(item);
  item->Release();  // the reference taken when it was left
  item->CallHandler(context);
}

// Takes over the reference that travelled with the packet of another work item.
TDnPtr<IInterface> AdoptItemReference(RequestOverlapped* record) {
  auto* item = static_cast<IInterface*>(record->Request);
  TDnPtr<IInterface> held(item);
  item->Release();
  return held;
}

// A completion that brought ciphertext, on its way to a worker: decryption and handshake
// steps are work, and the completion thread only moves packets.
class TDnTlsStepItem : public TDnObject, public IDnIOResponse {
public:
  explicit TDnTlsStepItem(TDnTcpRequest* request) : request_(request) {}
  TDnPtr<IInterface> GetChannel() override { return request_->GetChannel(); }
  void CallHandler(TDnThreadContext*) override { request_->ChannelObject()->Reactor()->RunTlsStep(request_.get()); }

private:
  TDnPtr<TDnTcpRequest> request_;
};

// Takes over the reference that travelled with a packet of this request.
TDnPtr<TDnTcpRequest> AdoptPacketReference(TDnTcpRequest* request) {
  TDnPtr<TDnTcpRequest> held(request);
  request->Release();
  return held;
}
}  // namespace

void TDnTcpReactorThread::InitThread() {
  Context = nullptr;
  SetCurrentContext(nullptr);
}

void TDnTcpReactorThread::Run() {
  SetCurrentContext(nullptr);
  const platform::PortHandle port = Reactor->PortHandle();
  platform::QueuedCompletion packets[platform::kMaxPacketsPerTake];
  std::vector<TDnPtr<IDnIOResponse>> posts, firstPosts;
  posts.reserve(platform::kMaxPacketsPerTake);
  firstPosts.reserve(platform::kMaxPacketsPerTake);
  tPendingPosts = &posts;
  tPendingFirstPosts = &firstPosts;
  bool running = true;
  while (running) {
    const size_t taken =
        platform::GetQueuedCompletionStatusEx(port, packets, platform::kMaxPacketsPerTake, platform::kInfinite);
    if (taken == 0) {
      const uint32_t error = platform::LastError();
      if (error != platform::kWaitTimeoutError) {
        // The port itself is gone: nothing more will ever arrive.
        Reactor->LogError("GetQueuedCompletionStatus failed: " + std::to_string(error));
        break;
      }
      continue;
    }
    for (size_t i = 0; i < taken; ++i) {
      const platform::QueuedCompletion& packet = packets[i];
      if (!running) {
        // Taken with the shutdown packet but behind it: released unrun, as if they had
        // stayed in the port until it was closed.
        Reactor->ReleasePacket(packet);
        continue;
      }
      if (packet.overlapped) Reactor->CountCompletion();
      try {
        if (KindOfPacket(packet) == TDnPacketKind::kShutdown) {
          running = false;
          continue;
        }
        if (packet.error == 0)
          Reactor->HandleCompletion(packet.bytes, packet.key, packet.overlapped);
        else if (packet.overlapped)
          Reactor->HandleFailedCompletion(packet.bytes, packet.key, packet.overlapped, packet.error);
      } catch (const std::exception& e) {
        Reactor->LogError(e.what());
      } catch (...) {
        // Whatever a request throws, the port must keep being served.
        Reactor->LogError("unknown exception");
      }
    }
    // What the take finished goes to the executor in one hand-over.
    Reactor->PostPending(firstPosts, true);
    Reactor->PostPending(posts);
  }
  tPendingPosts = nullptr;
  tPendingFirstPosts = nullptr;
}

TDnTcpReactor::TDnTcpReactor(TDnComponent* owner) : TDnComponent(owner) {}

TDnTcpReactor::~TDnTcpReactor() { SetActive(false); }

int TDnTcpReactor::ChannelCount() {
  TDnLock lock(lock_);
  return static_cast<int>(channels_.size());
}

TDnPtr<IDnChannel> TDnTcpReactor::MakeChannel(const std::string& address, uint16_t port,
                                              platform::SocketHandle socket) {
  return DnMake<TDnTcpChannel>(this, address, port, socket);
}

TDnPtr<IDnChannel> TDnTcpReactor::MakeChannel(const platform::SocketAddress& address, platform::SocketHandle socket) {
  return DnMake<TDnTcpChannel>(this, address, socket);
}

void TDnTcpReactor::AddChannel(IDnChannel* channel) {
  TDnTcpChannel* ch = TDnTcpChannel::FromInterface(channel);
  if (!ch) throw EDnException(ErrInvalidParameter, 0, "AddChannel");
  // An operation that succeeds as it is started is finished by its starter (see
  // TDnTcpRequest::FinishedAtOnce). The mode is set before the socket is tied to the port:
  // an operation can start the moment it is, and must not then both complete at once and
  // queue a packet (its handler would run twice).
  if (!platform::SetFileCompletionNotificationModes(ch->Socket(), platform::kSkipPortOnSuccess))
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "SetFileCompletionNotificationModes");
  if (platform::CreateIoCompletionPort(ch->Socket(), PortHandle(), reinterpret_cast<uintptr_t>(ch),
                                       ConcurrencyValue) == 0)
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "CreateIOCompletionPort");
  TDnLock lock(lock_);
  channels_.emplace(ch, TDnPtr<IDnChannel>(channel));
}

void TDnTcpReactor::RemoveChannel(IDnChannel* channel) {
  if (!channel->IsClosed()) throw EDnException(ErrRemoveOpenChannel, 0);
  TDnPtr<IDnChannel> dropped;  // released after the lock
  TDnLock lock(lock_);
  auto it = channels_.find(TDnTcpChannel::FromInterface(channel));
  if (it == channels_.end()) return;
  dropped = std::move(it->second);
  channels_.erase(it);
}

void TDnTcpReactor::CloseAllChannels() {
  TDnLock lock(lock_);
  for (auto& [ch, ref] : channels_) ch->CloseSocket(true);
}

bool TDnTcpReactor::TurnOn() {
  const platform::SocketHandle probe = platform::WSASocket();
  if (probe == platform::kInvalidSocket)
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "Socket");
  const platform::PortHandle port = platform::CreateIoCompletionPort(platform::kInvalidSocket, 0, 0, ConcurrencyValue);
  const uint32_t portError = platform::LastError();
  platform::closesocket(probe);
  if (port == 0) throw EDnException(0, static_cast<int32_t>(portError), "CreateIOCompletionPort");
  portHandle_.store(port);

  timerExecutor_ = std::make_unique<TDnSimpleExecutor>();
  timeOutTimer_ = std::make_unique<TDnTimer>();
  timeOutTimer_->SetExecutor(timerExecutor_.get());
  timeOutTimer_->OnTimerNotify = [this](TDnThreadContext* context, IDnChannel* channel, uint32_t expired, void* key) {
    TimerExpired(context, channel, expired, key);
  };
  timeOutTimer_->TimerEngine()->SetTactMilliseconds(tactMs_);
  timeOutTimer_->SetActive(true);
  drainTimer_ = std::make_unique<TDnTimer>();
  drainTimer_->SetExecutor(timerExecutor_.get());
  drainTimer_->OnTimerNotify = [](TDnThreadContext*, IDnChannel* channel, uint32_t, void*) {
    if (TDnTcpChannel* ch = TDnTcpChannel::FromInterface(channel)) {
      ch->DrainExpired.store(true, std::memory_order_release);
      // The pending drain receive fails on the closed socket and ends the close.
      ch->CloseSocket(true);
    }
  };
  drainTimer_->TimerEngine()->SetTactMilliseconds(tactMs_);
  drainTimer_->SetActive(true);
  armingTimer_.store(timeOutTimer_.get());
  drainArming_.store(drainTimer_.get());

  for (int i = 0; i < threadCount_; ++i) {
    threads_.push_back(std::make_unique<TDnTcpReactorThread>(this));
    threads_.back()->Resume();
  }
  return true;
}

bool TDnTcpReactor::TurnOff() {
  const platform::PortHandle port = PortHandle();
  for (size_t i = 0; i < threads_.size(); ++i) platform::PostQueuedCompletionStatus(port, 0, 0, nullptr);
  for (auto& thread : threads_) thread->WaitFor();
  // No arming reaches the timer from here on; calls already inside it finish first (they
  // take no lock of ours, so this wait is short).
  armingTimer_.store(nullptr);
  drainArming_.store(nullptr);
  while (timerUsers_.load() != 0) std::this_thread::yield();

  std::unordered_map<TDnTcpChannel*, TDnPtr<IDnChannel>> dropped;
  {
    TDnLock lock(lock_);
    for (auto& [ch, ref] : channels_) ch->CloseSocket(true);
    threads_.clear();
    if (timeOutTimer_) timeOutTimer_->SetActive(false);
    timeOutTimer_.reset();
    if (drainTimer_) drainTimer_->SetActive(false);
    drainTimer_.reset();
    timerExecutor_.reset();
    if (TDnAbstractExecutor* executor = Executor.get()) executor->SetActive(false);
    dropped.swap(channels_);
  }
  // Operations that were outstanding on the closed sockets are not reported. The port is
  // closed first, taking out in the same step the packets still queued (the aborts of those
  // operations, and whatever a worker still running has posted): from then on a post fails
  // and its poster keeps its reference, so no packet is lost with a reference in it. Then the
  // requests the channels still queue are forgotten.
  std::vector<platform::QueuedCompletion> leftovers;
  platform::CloseCompletionPort(port, &leftovers);
  for (const platform::QueuedCompletion& packet : leftovers) ReleasePacket(packet);
  for (auto& [ch, ref] : dropped) ch->DropRequests();
  dropped.clear();
  return false;
}

void TDnTcpReactor::ReleasePacket(const platform::QueuedCompletion& packet) {
  switch (KindOfPacket(packet)) {
    case TDnPacketKind::kShutdown:
    case TDnPacketKind::kEmpty:
      return;  // holds nothing
    case TDnPacketKind::kTimeOut:
      reinterpret_cast<TDnTcpChannel*>(packet.overlapped)->Release();
      return;
    case TDnPacketKind::kOperation:
      break;
  }
  RequestOverlapped* record = AsRequestOverlapped(packet.overlapped);
  if (record->IsRequest == kRecordOfRequest && record->Request) {
    auto* request = static_cast<TDnTcpRequest*>(record->Request);
    // The channel may no longer be registered (a close already unregistered it), so the
    // switch-off's sweep of registered channels never reaches it: its queues and slots still
    // hold this request, which holds the channel, and neither would ever be freed.
    request->ChannelObject()->DropRequests();
    request->Release();
  } else if (record->Request)
    static_cast<IInterface*>(record->Request)->Release();
}

void TDnTcpReactor::PostToExecutor(IDnIOResponse* item, bool first) {
  if (tPendingPosts) {
    (first ? tPendingFirstPosts : tPendingPosts)->emplace_back(item);
    return;
  }
  if (tDispatchAtItemEnd) {
    item->AddRef();
    if (DnDeferToItemEnd(&RunItemAtEnd, item)) return;
    item->Release();
  }
  if (TDnAbstractExecutor* executor = Executor.get()) first ? executor->PostFirstEvent(item) : executor->PostEvent(item);
}

void TDnTcpReactor::PostPending(std::vector<TDnPtr<IDnIOResponse>>& items, bool first) {
  if (items.empty()) return;
  // The executor's result is not looked at, as for one item.
  if (TDnAbstractExecutor* executor = Executor.get()) first ? executor->PostFirstEvents(items) : executor->PostEvents(items);
  items.clear();
}

void TDnTcpReactor::HandleCompletion(uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped) {
  if (KindOfPacket(bytes, key, overlapped, true) == TDnPacketKind::kTimeOut) {
    // The packet holds the reference taken when it was posted.
    TDnPtr<TDnTcpChannel> ch(reinterpret_cast<TDnTcpChannel*>(overlapped));
    ch->Release();
    ch->TimedOut.store(true);
    if (!ch->TimeOutStopped.load()) {
      auto wrapper = DnMake<TDnTimeOutWrapper>(static_cast<IDnChannel*>(ch.get()), static_cast<IDnTimeOutHandler*>(this));
      PostToExecutor(wrapper.get());
    }
    return;
  }
  if (!overlapped) return;
  RequestOverlapped* record = AsRequestOverlapped(overlapped);
  if (!record->Request) throw EDnException(std::string("Request is nil!"));
  if (record->IsRequest == kRecordOfWorkItem) {
    // Another work item (the listener's accept); its packet holds a reference to it.
    TDnPtr<IInterface> item = AdoptItemReference(record);
    if (auto response = DnQuery<IDnIOResponse>(item.get())) PostToExecutor(response.get());
    return;
  }
  TDnPtr<TDnTcpRequest> request = AdoptPacketReference(static_cast<TDnTcpRequest*>(record->Request));
  TDnTcpChannel* ch = request->ChannelObject();
  ch->CountActivity();
  request->SetTransferred(bytes);
  const uint8_t kind = request->RequestType();
  if (ch->TimedOut.load() && kind != kRequestBrutalClose && kind != kRequestGracefulClose) {
    // After a time-out only closes are reported: the application closes a timed-out channel,
    // and a graceful close already draining must still be able to end. The dropped request
    // still leaves its queue and lets its issuing worker go: left at the head, it and its
    // channel would keep each other alive, and every later request of its kind would wait
    // behind it.
    request->Unpin();
    ch->RequestFinished(static_cast<IDnIORequest*>(request.get()));
    return;
  }
  if (ch->Tls() != nullptr && request->WantsTlsStep()) {
    // The response's arrival is this receive's, not the moment a worker opens its records.
    ch->NoteReceive(platform::MonotonicMicros());
    auto step = DnMake<TDnTlsStepItem>(request.get());
    PostToExecutor(step.get(), !ch->Opened());
    return;
  }
  if (request->IsComplete() || request->CompletesAtOnce()) {
    DispatchCompletion(request.get(), ch);
  } else if (bytes != 0) {
    request->ReExecute();
  } else {
    throw EDnException(ErrZeroTransfer, 0);
  }
}

void TDnTcpReactor::HandleCompletionAtOnce(TDnTcpRequest* request, uint32_t bytes) {
  TDispatchAtItemEnd atItemEnd;
  HandleCompletion(bytes, reinterpret_cast<uintptr_t>(request->ChannelObject()), request->OverlappedPtr());
}

void TDnTcpReactor::RunTlsStep(TDnTcpRequest* request) {
  TDnPtr<TDnTcpRequest> hold(request);
  TDnTcpChannel* ch = request->ChannelObject();
  bool finished;
  {
    TDnLock lock(ch->QueueLock());
    finished = request->TlsStep(*ch->Tls());
  }
  if (!finished) {
    request->ReExecute();
    return;
  }
  request->Unpin();
  if (request->ErrorCode() != 0) ch->StopTimeOut();
  TDispatchAtItemEnd atItemEnd;
  DispatchCompletion(request, ch);
}

void TDnTcpReactor::HandleFailedCompletion(uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped,
                                           uint32_t error) {
  RequestOverlapped* record = AsRequestOverlapped(overlapped);
  if (!record->Request) throw EDnException(std::string("Request is nil!"));
  if (record->IsRequest == kRecordOfRequest) {
    TDnPtr<TDnTcpRequest> request = AdoptPacketReference(static_cast<TDnTcpRequest*>(record->Request));
    TDnTcpChannel* ch = request->ChannelObject();
    ch->StopTimeOut();
    ch->CountActivity();
    request->SetErrorCode(error);
    request->Unpin();
    DispatchCompletion(request.get(), ch);
    return;
  }
  TDnPtr<IInterface> item = AdoptItemReference(record);
  if (auto sink = DnQuery<IDnIOErrorSink>(item.get())) sink->SetErrorCode(error);
  if (auto response = DnQuery<IDnIOResponse>(item.get())) PostToExecutor(response.get());
}

void TDnTcpReactor::DispatchCompletion(TDnTcpRequest* request, TDnTcpChannel* ch) {
  TDnPtr<IDnIOResponse> work(static_cast<IDnIOResponse*>(request));
  ch->RequestFinished(static_cast<IDnIORequest*>(request));
  // A connection's first exchange goes ahead of the traffic of established ones: otherwise a
  // ramp-up under load waits behind every reply the busy clients are being handed.
  PostToExecutor(work.get(), ch->OpeningUntil(request->RequestType()));
}

void TDnTcpReactor::LogError(const std::string& text) { DnLogQuietly(Logger.get(), LogLevel, text); }

void TDnTcpReactor::TimeOutExpired(TDnThreadContext* Context, IDnChannel* Channel) {
  TDnTcpChannel* ch = TDnTcpChannel::FromInterface(Channel);
  if (ch && !ch->TimeOutStopped.load() && OnTimeOut) OnTimeOut(Context, Channel);
}

TDnPtr<IDnTimerObserver> TDnTcpReactor::RequestOn(std::atomic<TDnTimer*>& published, IDnChannel* channel,
                                                  uint32_t tacts, void* key) {
  // Counted before the timer is looked at (both sequentially consistent), so TurnOff either
  // sees this call or this call sees the timer withdrawn.
  timerUsers_.fetch_add(1);
  struct Leave {
    std::atomic<int>& users;
    ~Leave() { users.fetch_sub(1); }
  } leave{timerUsers_};
  TDnPtr<IDnTimerObserver> observer;
  if (TDnTimer* timer = published.load()) timer->RequestTimerNotify(channel, tacts, observer, key);
  return observer;
}

TDnPtr<IDnTimerObserver> TDnTcpReactor::RequestTimeOut(IDnChannel* channel, uint32_t tacts, void* key) {
  return RequestOn(armingTimer_, channel, tacts, key);
}

TDnPtr<IDnTimerObserver> TDnTcpReactor::RequestDrainDeadline(IDnChannel* channel, uint32_t tacts) {
  return RequestOn(drainArming_, channel, tacts, nullptr);
}

void TDnTcpReactor::TimerExpired(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key) {
  TDnTcpChannel* ch = TDnTcpChannel::FromInterface(Channel);
  if (!ch) return;
  // Stopped after this observer had started to notify: neither report nor re-arm.
  if (ch->TimeOutStopped.load()) return;
  if (reinterpret_cast<uintptr_t>(Key) == ch->ActivityCount()) {
    // The packet keeps the channel alive until the completion thread has handled it.
    ch->AddRef();
    if (!platform::PostQueuedCompletionStatus(PortHandle(), kTimeOutPacketBytes, 0,
                                              reinterpret_cast<platform::Overlapped*>(ch)))
      ch->Release();
  } else if (ch->TimeOut() != 0) {
    ch->ArmTimeOut(ch->TimeOut());
  } else {
    ch->TimerArmed.store(false);
    ch->ResetActivityCount();
  }
}
