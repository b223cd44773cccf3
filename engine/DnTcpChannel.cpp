#include "engine/DnTcpChannel.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/DnAbstractTimer.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequests.h"
#include "engine/DnTlsSession.h"
#include "platform/WinSockErrors.h"

namespace {
platform::SocketAddress RemoteOf(const std::string& address, uint16_t port) {
  platform::SocketAddress remote;
  if (!platform::ParseNumericAddress(address, remote)) remote = platform::Ipv4SocketAddress(INADDR_NONE, 0);
  remote.SetPort(port);
  return remote;
}
}  // namespace

TDnTcpChannel::TDnTcpChannel(TDnTcpReactor* reactor, const std::string& address, uint16_t port,
                             platform::SocketHandle socket)
    : TDnTcpChannel(reactor, RemoteOf(address, port), socket) {}

TDnTcpChannel::TDnTcpChannel(TDnTcpReactor* reactor, const platform::SocketAddress& address,
                             platform::SocketHandle socket)
    : reactor_(reactor), remoteAddress_(address) {
  if (socket == platform::kInvalidSocket) socket = platform::WSASocket(address.IsV6() ? AF_INET6 : AF_INET);
  if (socket == platform::kInvalidSocket)
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "WSASocket");
  socket_.store(socket);
}

TDnTcpChannel::TDnTcpChannel(TDnTcpReactor* reactor, platform::SocketHandle socket,
                             const platform::SocketAddress& address)
    : reactor_(reactor), remoteAddress_(address) {
  socket_.store(socket);
}

TDnTcpChannel::~TDnTcpChannel() {
  delete customData_.load();
  // A channel dropped without a close still owns its socket.
  const platform::SocketHandle s = socket_.exchange(platform::kInvalidSocket);
  if (s != platform::kInvalidSocket) platform::closesocket(s);
}

TDnTcpChannel* TDnTcpChannel::FromInterface(IInterface* channel) {
  auto* ref = channel ? dynamic_cast<IDnObjectRef*>(channel) : nullptr;
  return ref ? dynamic_cast<TDnTcpChannel*>(ref->GetObjectRef()) : nullptr;
}

uint16_t TDnTcpChannel::RemotePort() { return remoteAddress_.Port(); }

std::string TDnTcpChannel::RemoteAddr() { return platform::AddressText(remoteAddress_); }

std::string TDnTcpChannel::RemoteHost() { return platform::ReverseLookup(remoteAddress_); }

bool TDnTcpChannel::IsClosing() {
  TDnLock lock(queueLock_);
  return closeSlot_ || deferredCloseHandler_;
}

bool TDnTcpChannel::DeferGracefulClose(IDnTcpCloseHandler* handler, void* key) {
  TDnLock lock(queueLock_);
  if (closeSlot_ || deferredCloseHandler_) return true;
  if (readQueue_.empty() && writeQueue_.empty() && !exclusiveSlot_) return false;
  deferredCloseHandler_ = TDnPtr<IDnTcpCloseHandler>(handler);
  deferredCloseKey_ = key;
  return true;
}

void TDnTcpChannel::SetNoDelay(bool value) { platform::SetNoDelay(Socket(), value); }

void TDnTcpChannel::IssueLocked(IDnIORequest* request) { request->Execute(); }

void TDnTcpChannel::RunRequest(IDnIORequest* request) {
  if (!request) return;
  TDnPtr<IDnIORequest> hold(request);
  TDnLock lock(queueLock_);
  try {
    Place(request, hold);
  } catch (...) {
    // Not even its failure could be posted (the reactor is off): it will never complete, so
    // it must not stay queued, holding this channel and blocking the requests behind it.
    Unqueue(request);
    throw;
  }
}

void TDnTcpChannel::Place(IDnIORequest* request, const TDnPtr<IDnIORequest>& hold) {
  switch (request->RequestType()) {
    case kRequestRead:
      readQueue_.push_back(hold);
      if (readQueue_.size() == 1 && !exclusiveSlot_) IssueLocked(request);
      break;
    case kRequestWrite:
      if (tls_)
        if (auto* write = dynamic_cast<TDnTcpRequest*>(request)) write->Seal(*tls_);
      writeQueue_.push_back(hold);
      if (writeQueue_.size() == 1 && !exclusiveSlot_) IssueLocked(request);
      break;
    case kRequestExclusive:
      exclusiveSlot_ = hold;
      IssueLocked(request);
      break;
    case kRequestGracefulClose:
      // A second graceful close while one is held is ignored, like a second brutal close:
      // replacing a started close would leave two operations claiming the slot.
      if (closeSlot_ || deferredCloseHandler_) break;
      closeSlot_ = hold;
      closeIssued_ = false;
      if (readQueue_.empty() && writeQueue_.empty() && !exclusiveSlot_) {
        closeIssued_ = true;
        IssueLocked(request);
      }
      break;
    case kRequestBrutalClose:
      // A brutal close takes over the slot from a graceful close that was parked and never
      // started (dropped without a handler call); otherwise a peer closing while the close
      // waits would leave the socket and channel open until the reactor stops.
      if (closeSlot_ && closeIssued_) break;
      closeSlot_ = hold;
      closeIssued_ = true;
      deferredCloseHandler_ = nullptr;
      IssueLocked(request);
      break;
    default:
      break;
  }
}

void TDnTcpChannel::Unqueue(IDnIORequest* request) {
  readQueue_.erase(request);
  writeQueue_.erase(request);
  if (exclusiveSlot_.get() == request) exclusiveSlot_ = nullptr;
  if (closeSlot_.get() == request) {
    closeSlot_ = nullptr;
    closeIssued_ = false;
  }
}

void TDnTcpChannel::RequestFinished(IDnIORequest* request) {
  if (request->CompletesAtOnce()) return;
  std::vector<TDnPtr<IDnIORequest>> failed;  // released after the lock
  std::exception_ptr failure;                // the first of them, raised once all is in order
  {
    TDnLock lock(queueLock_);
    // A request whose start raises (not even its failure could be posted: the reactor's port
    // is closed) leaves its queue, as in RunRequest, and the next one gets its turn: left at
    // the head it would hold this channel and every request behind it for good.
    auto start = [&](const TDnPtr<IDnIORequest>& next) {
      try {
        IssueLocked(next.get());
        return true;
      } catch (...) {
        if (!failure) failure = std::current_exception();
        failed.push_back(next);
        Unqueue(failed.back().get());
        return false;
      }
    };
    auto startHead = [&](TDnRequestQueue& queue) {
      while (!queue.empty() && !start(queue.front())) {
      }
    };
    auto advance = [&](TDnRequestQueue& queue) {
      if (!queue.empty() && queue.front().get() == request) queue.pop_front();
      startHead(queue);
    };
    switch (request->RequestType()) {
      case kRequestRead: advance(readQueue_); break;
      case kRequestWrite: advance(writeQueue_); break;
      case kRequestExclusive:
        exclusiveSlot_ = nullptr;
        startHead(readQueue_);
        startHead(writeQueue_);
        if (readQueue_.empty() && writeQueue_.empty() && !closeSlot_ && deferredCloseHandler_) {
          closeSlot_ = DnMake<TDnTcpCloseRequest>(static_cast<IDnChannel*>(this), deferredCloseKey_,
                                                  deferredCloseHandler_.get(), false);
          deferredCloseHandler_ = nullptr;
        }
        if (readQueue_.empty() && writeQueue_.empty() && closeSlot_ && !closeIssued_) {
          closeIssued_ = true;
          start(closeSlot_);
        }
        break;
      case kRequestGracefulClose:
      case kRequestBrutalClose:
        if (closeSlot_.get() == request) {
          closeSlot_ = nullptr;
          closeIssued_ = false;
        }
        break;
      default:
        break;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TDnTcpChannel::AttachTls(std::unique_ptr<TDnTlsSession> session) { tls_ = std::move(session); }

void TDnTcpChannel::SendSessionBytes(std::string bytes) {
  if (bytes.empty()) return;
  auto write = DnMake<TDnTcpWriteRequest>(static_cast<IDnChannel*>(this), nullptr, nullptr, std::move(bytes));
  write->MarkSealed();
  TDnPtr<IDnIORequest> hold(static_cast<IDnIORequest*>(write.get()));
  try {
    Place(hold.get(), hold);
  } catch (...) {
    Unqueue(hold.get());
  }
}

bool TDnTcpChannel::OpeningUntil(uint8_t finishedRequestType) {
  if (opened_.load(std::memory_order_relaxed)) return false;
  // The read that ends the opening still belongs to it.
  return finishedRequestType != kRequestRead || !opened_.exchange(true, std::memory_order_relaxed);
}

void TDnTcpChannel::DropRequests() {
  // Keeps this channel alive until the requests below (which may hold its last other
  // references) are gone; locals go in reverse order, so this one goes last.
  TDnPtr<IDnChannel> self(this);
  TDnRequestQueue reads, writes;
  TDnPtr<IDnIORequest> close, exclusive;
  TDnPtr<IDnTcpCloseHandler> deferredClose;
  {
    TDnLock lock(queueLock_);
    reads.swap(readQueue_);
    writes.swap(writeQueue_);
    close = std::move(closeSlot_);
    deferredClose = std::move(deferredCloseHandler_);
    exclusive = std::move(exclusiveSlot_);
    closeIssued_ = false;
  }
  // The requests are released here, outside the lock.
}

size_t TDnTcpChannel::TakeReadAhead(uint8_t* dest, size_t count) {
  const size_t n = std::min(count, readAhead_.size());
  if (n) {
    std::memcpy(dest, readAhead_.data(), n);
    readAhead_.erase(0, n);
  }
  return n;
}

std::string TDnTcpChannel::TakeReadAhead(size_t count) {
  // All of it: handed over whole (a reply's body, as its head's read left it), and an idle
  // channel keeps no read-ahead storage.
  if (count >= readAhead_.size()) return std::exchange(readAhead_, std::string());
  const size_t n = count;
  std::string out = readAhead_.substr(0, n);
  readAhead_.erase(0, n);
  return out;
}

void TDnTcpChannel::PushFrontReadAhead(const uint8_t* data, size_t count) {
  if (data && count) readAhead_.insert(0, reinterpret_cast<const char*>(data), count);
}

void TDnTcpChannel::PushFrontReadAhead(std::string&& data) {
  if (data.empty()) return;
  if (readAhead_.empty())
    readAhead_.swap(data);
  else
    readAhead_.insert(0, data);
}

size_t TDnTcpChannel::AppendReadAhead(const uint8_t* data, size_t count) {
  if (count == 0) return 0;
  readAhead_.append(reinterpret_cast<const char*>(data), count);
  return readAhead_.size();
}

void TDnTcpChannel::CloseSocket(bool close) {
  // Marked closed before the time-out is stopped, so an arming that races this close either
  // sees the channel closed or has its observer taken by StopTimeOut.
  const platform::SocketHandle s = socket_.exchange(platform::kInvalidSocket);
  StopTimeOut();
  if (close && s != platform::kInvalidSocket) platform::closesocket(s);
}

void TDnTcpChannel::StopTimeOut() {
  TDnPtr<IDnTimerObserver> observer;
  {
    TDnLock lock(timeOutLock_);
    observer = std::move(timeOutObserver_);
    if (observer) {
      TimeOutStopped.store(true);
      // Nothing is armed any more: the next request issued arms afresh.
      TimerArmed.store(false);
    }
  }
  if (observer) observer->Cancel();
}

void TDnTcpChannel::ArmTimeOut(uint32_t timeOut) {
  // The timer's lock is never taken while holding TimeOutLock: the timer thread holds its
  // own lock while it asks this channel for its activity count.
  uint32_t key;
  TDnPtr<IDnTimerObserver> previous;
  {
    TDnLock lock(timeOutLock_);
    previous = std::move(timeOutObserver_);
    key = activityCount_;
  }
  // Only the newest time-out counts; the one it replaces must not fire later on its own.
  if (previous) previous->Cancel();
  previous = nullptr;
  if (IsClosed()) return;
  TDnPtr<IDnTimerObserver> observer = reactor_->RequestTimeOut(this, timeOut, reinterpret_cast<void*>(uintptr_t{key}));
  if (!observer) return;  // the reactor is switching off
  {
    TDnLock lock(timeOutLock_);
    if (!IsClosed()) {
      previous = std::move(timeOutObserver_);  // armed by another thread meanwhile
      timeOutObserver_ = std::move(observer);
      TimerArmed.store(true);
      TimeOutStopped.store(false);
    }
  }
  if (previous) previous->Cancel();
  if (observer) observer->Cancel();  // closed meanwhile: a closed channel has no time-out
}

void TDnTcpChannel::CountActivity() {
  TDnLock lock(timeOutLock_);
  ++activityCount_;
}

uint32_t TDnTcpChannel::ActivityCount() {
  TDnLock lock(timeOutLock_);
  return activityCount_;
}

void TDnTcpChannel::ResetActivityCount() {
  TDnLock lock(timeOutLock_);
  activityCount_ = 0;
}
