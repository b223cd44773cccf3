#include "engine/DnTcpConnect.h"

#include <thread>

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTlsHandshake.h"
#include "platform/WinSockErrors.h"

namespace {
constexpr size_t kWindow = 63;  // one less than the most events one wait can take

// The flag the component base keeps: a thread executor never sets it.
bool BaseActive(TDnAbstractExecutor* executor) {
  return executor && static_cast<TDnComponent*>(executor)->Active();
}
}  // namespace

TDnTcpConnectRequest::TDnTcpConnectRequest(IDnChannel* Channel, void* Key, uint32_t TimeOut,
                                           IDnTcpConnectHandler* Handler, TDnTcpConnectWatcher* Watcher)
    : handler_(Handler), channel_(Channel), channelObject_(TDnTcpChannel::FromInterface(Channel)), key_(Key),
      connectTimeOut_(TimeOut) {
  if (!Channel || !Handler || !Watcher || !channelObject_)
    throw EDnException(ErrInvalidParameter, 0, "TDnTcpConnectRequest.Create");
  connectEvent_ = platform::WSACreateEvent();
}

TDnTcpConnectRequest::~TDnTcpConnectRequest() { platform::WSACloseEvent(connectEvent_); }

void TDnTcpConnectRequest::StartConnect() {
  connectStarted_ = SecondsSinceStart();
  const platform::SocketHandle s = channelObject_->Socket();
  platform::WSAEventSelect(s, connectEvent_, platform::kFdConnect);
  if (platform::WSAConnect(s, channelObject_->RemoteAddress()) != 0) ErrorCode = platform::LastError();
}

bool TDnTcpConnectRequest::TimedOut() const {
  return connectTimeOut_ != 0 && SecondsSinceStart() - connectStarted_ > connectTimeOut_;
}

TDnPtr<IInterface> TDnTcpConnectRequest::GetChannel() { return TDnPtr<IInterface>(channel_.get()); }

void TDnTcpConnectRequest::CallHandler(TDnThreadContext* Context) {
  if (ErrorCode == 0 && channelObject_->Tls() != nullptr && !handshaken_) {
    // The application hears of the connect once the TLS session is established, or of its
    // failure as the connect's error: a client counts as connected only with its handshake.
    handshaken_ = true;
    TDnPtr<TDnTcpConnectRequest> self(this);
    try {
      DnStartTlsHandshake(channel_.get(), [self](TDnThreadContext* context, uint32_t error) {
        self->ErrorCode = error;
        self->CallHandler(context);
      });
      return;
    } catch (const std::exception&) {
      ErrorCode = platform::kWsaEconnaborted;  // the reactor is off: nothing will complete
    }
  }
  if (ErrorCode == 0)
    handler_->DoConnect(Context, channel_.get(), key_, channel_->RemoteAddr(), channel_->RemotePort());
  else if (ErrorCode != platform::kWsaEwouldblock)
    handler_->DoConnectError(Context, channel_.get(), key_, ErrorCode);
}

TDnTcpConnectWatcher::~TDnTcpConnectWatcher() { SetActive(false); }

void TDnTcpConnectWatcher::SetActive(bool value) {
  TDnLock lock(stateLock_);
  if (value && !active_)
    active_ = TurnOn();
  else if (!value && active_)
    active_ = TurnOff();
}

bool TDnTcpConnectWatcher::TurnOn() {
  if (!Reactor || !Logger || !Executor) throw EDnException(ErrInvalidConfiguration, 0, "TDnTcpConnectWatcher");
  watched_.clear();
  incoming_.clear();
  thread_ = std::make_unique<TDnTcpConnectWatcherThread>(this);
  thread_->Resume();
  return true;
}

bool TDnTcpConnectWatcher::TurnOff() {
  AbortAll();
  // Requests that were not posted go with the lists (and close their events).
  watched_.clear();
  {
    TDnLock lock(listLock_);
    incoming_.clear();
  }
  return false;
}

void TDnTcpConnectWatcher::AbortAll() {
  TDnLock lock(stateLock_);
  if (thread_) {
    thread_->Terminate();
    WakeWatcher();
    thread_->WaitFor();
    thread_.reset();
  }
  for (auto& r : watched_) AbortConnect(r.get());
  std::vector<TDnPtr<TDnTcpConnectRequest>> incoming;
  {
    TDnLock listLock(listLock_);
    incoming = incoming_;
  }
  for (auto& r : incoming) AbortConnect(r.get());
}

void TDnTcpConnectWatcher::AbortConnect(TDnTcpConnectRequest* request) {
  request->ErrorCode = platform::kWsaEconnaborted;
  // A channel the application has already closed is not registered again.
  if (Reactor && Reactor->Active() && !request->Channel()->IsClosed()) {
    try {
      Reactor->AddChannel(request->Channel());
    } catch (const std::exception& e) {
      LogError(e.what());
    }
  }
  if (BaseActive(Executor)) Executor->PostEvent(request);
}

void TDnTcpConnectWatcher::MakeConnect(IDnChannel* Channel, void* Key, uint32_t TimeOut, IDnTcpConnectHandler* Handler) {
  if (!Channel || !Handler) throw EDnException(ErrInvalidParameter, 0, "TDnTcpConnectReactor.MakeConnect");
  TDnLock lock(stateLock_);
  auto request = DnMake<TDnTcpConnectRequest>(Channel, Key, TimeOut, Handler, this);
  request->StartConnect();
  if (request->ErrorCode == platform::kWsaEwouldblock) {
    request->ErrorCode = 0;
    {
      TDnLock listLock(listLock_);
      incoming_.push_back(std::move(request));
    }
    WakeWatcher();
    return;
  }
  // Finished at once: a success is registered as one the watcher saw end (a registration
  // that fails is reported as the connect's error, not thrown at the caller), a failure
  // leaves the channel unregistered.
  if (request->ErrorCode == 0) {
    RegisterAndPost(std::move(request));
    return;
  }
  Post(request);
}

void TDnTcpConnectWatcher::Post(const TDnPtr<TDnTcpConnectRequest>& request) {
  if (!Executor) return;
  if (TDnConnectPostBatch* batch = TDnConnectPostBatch::Current(Executor)) {
    batch->Hold(request.get());
    return;
  }
  // A finished connect is the start of a connection's first exchange: it goes ahead of the
  // work of the connections already busy.
  Executor->PostFirstEvent(request.get());
}

namespace {
thread_local TDnConnectPostBatch* tlsConnectBatch = nullptr;
}  // namespace

TDnConnectPostBatch::TDnConnectPostBatch(TDnAbstractExecutor* Executor)
    : executor_(Executor), outer_(tlsConnectBatch) {
  held_.reserve(kLimit);
  tlsConnectBatch = this;
}

TDnConnectPostBatch::~TDnConnectPostBatch() {
  tlsConnectBatch = outer_;
  try {
    Flush();
  } catch (...) {
    // What the executor would not take is released with the batch.
  }
}

TDnConnectPostBatch* TDnConnectPostBatch::Current(TDnAbstractExecutor* Executor) {
  TDnConnectPostBatch* batch = tlsConnectBatch;
  return batch != nullptr && batch->executor_ == Executor ? batch : nullptr;
}

void TDnConnectPostBatch::Hold(IDnIOResponse* Item) {
  held_.emplace_back(Item);
  if (held_.size() >= kLimit) Flush();
}

void TDnConnectPostBatch::Flush() {
  if (held_.empty()) return;
  if (executor_ != nullptr) executor_->PostFirstEvents(held_);
  held_.clear();
}

void TDnTcpConnectWatcher::RegisterAndPost(TDnPtr<TDnTcpConnectRequest> request) {
  try {
    Reactor->AddChannel(request->Channel());
  } catch (const EDnException& e) {
    LogError(e.what());
    if (request->ErrorCode == 0)
      request->ErrorCode = e.ErrorSubCode ? static_cast<uint32_t>(e.ErrorSubCode) : platform::kWsaEnotsock;
  } catch (const std::exception& e) {
    LogError(e.what());
    if (request->ErrorCode == 0) request->ErrorCode = platform::kWsaEnotsock;
  }
  Post(request);
}

void TDnTcpConnectWatcher::ConnectFinished(TDnPtr<TDnTcpConnectRequest> request) {
  if (!request) throw EDnException(ErrInvalidParameter, 0, "TDnTcpConnectWatcher.ConnectFinished");
  const platform::SocketHandle s = request->ChannelObject()->Socket();
  if (request->TimedOut()) {
    request->ErrorCode = platform::kWsaEtimedout;
    platform::WSAEventSelect(s, request->ConnectEvent(), 0);
    RegisterAndPost(std::move(request));
    return;
  }
  platform::NetworkEvents events;
  if (platform::WSAEnumNetworkEvents(s, request->ConnectEvent(), events) != 0)
    request->ErrorCode = platform::LastError();
  else
    request->ErrorCode = events.connectError;
  platform::WSAEventSelect(s, request->ConnectEvent(), 0);
  RegisterAndPost(std::move(request));
}

size_t TDnTcpConnectWatcher::PendingCount() {
  TDnLock lock(listLock_);
  return incoming_.size();
}

void TDnTcpConnectWatcher::Poll(size_t& start) {
  if (watched_.size() > start) {
    platform::WsaEvent waitSet[kWindow];
    size_t n = 0;
    size_t i = start;
    while (i < watched_.size() && n < kWindow) {
      if (watched_[i]->TimedOut()) {
        TDnPtr<TDnTcpConnectRequest> finished = std::move(watched_[i]);
        watched_.erase(watched_.begin() + static_cast<long>(i));
        ConnectFinished(std::move(finished));
        continue;  // the request that moved into this index is examined next
      }
      waitSet[n++] = watched_[i]->ConnectEvent();
      ++i;
    }
    uint32_t result = platform::kWsaWaitTimeout;
    if (n > 0) result = platform::WSAWaitForMultipleEvents(static_cast<uint32_t>(n), waitSet, false, 0);
    if (result < n) {
      const size_t index = start + result;
      TDnPtr<TDnTcpConnectRequest> finished = std::move(watched_[index]);
      watched_.erase(watched_.begin() + static_cast<long>(index));
      ConnectFinished(std::move(finished));
    } else {
      start += n;
    }
  } else {
    start = 0;
    if (watched_.empty()) {
      // Nothing to watch: sleep until a connect arrives or the watcher stops, instead of
      // waking a thousand times a second for nothing.
      std::unique_lock<std::mutex> lock(idleMutex_);
      idleSignal_.wait_for(lock, std::chrono::milliseconds(200), [&] { return wakeRequested_; });
      wakeRequested_ = false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TDnLock lock(listLock_);
  for (auto& r : incoming_) watched_.push_back(std::move(r));
  incoming_.clear();
}

void TDnTcpConnectWatcher::WakeWatcher() {
  {
    std::lock_guard<std::mutex> lock(idleMutex_);
    wakeRequested_ = true;
  }
  idleSignal_.notify_one();
}

void TDnTcpConnectWatcher::LogError(const std::string& msg) { DnLogQuietly(Logger, LogLevel, msg); }

TDnTcpConnectWatcherThread::TDnTcpConnectWatcherThread(TDnTcpConnectWatcher* watcher) : watcher_(watcher) {
  if (!watcher) throw EDnException(ErrInvalidParameter, 0, "TDnTcpConnectWatcherThread.Create");
  SetThreadName("lw-connect");
}

void TDnTcpConnectWatcherThread::Run() {
  size_t start = 0;
  while (!Terminated()) {
    try {
      watcher_->Poll(start);
    } catch (const std::exception&) {
      // A pass that failed is retried; the watcher must not die and stall every connect.
    }
  }
}
