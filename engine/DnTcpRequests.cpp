#include "engine/DnTcpRequests.h"

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTlsSession.h"
#include "platform/Clock.h"
#include "platform/CompletionPort.h"
#include "platform/WinSockErrors.h"

namespace {
// Starts an overlapped operation whose packet carries a reference to the request; a failure
// at once is turned into a completion carrying the error. The channel's socket queues no
// packet for a success at once (see TDnTcpReactor::AddChannel): the request finishes it.
template <class Start>
void IssueOverlapped(TDnTcpRequest& request, uint32_t transferredOnError, Start start) {
  request.IssueReference();
  if (start() == 0) {
    request.FinishedAtOnce(static_cast<uint32_t>(request.OverlappedPtr()->internalHigh));
    return;
  }
  const uint32_t error = platform::LastError();
  if (error == platform::kErrorIoPending) return;
  request.DropIssueReference();
  request.PostError(error, transferredOnError);
}
}  // namespace

TDnTcpWriteRequest::TDnTcpWriteRequest(IDnChannel* Channel, void* Key, IDnTcpWriteHandler* Handler, std::string Data)
    : TDnTcpRequest(Channel, Key),
      data_(std::move(Data)),
      sendLen_(static_cast<uint32_t>(data_.size())),
      dataSize_(static_cast<uint32_t>(data_.size())),
      handler_(Handler) {
  Buffer = reinterpret_cast<const uint8_t*>(data_.data());
  BufferSize = dataSize_;
}

void TDnTcpWriteRequest::Seal(TDnTlsSession& tls) {
  if (sealed_) return;
  sealed_ = true;
  if (!tls.Seal(data_.data(), data_.size(), wire_)) {
    sealError_ = tls.Error();
    return;
  }
  onWire_ = true;
  sendPos_ = 0;
  sendLen_ = static_cast<uint32_t>(wire_.size());
}

void TDnTcpWriteRequest::Execute() {
  TDnTcpRequest::Execute();
  if (sealError_ != 0) {
    PostError(sealError_, 0);
    return;
  }
  const platform::SocketHandle s = ChannelObject()->Socket();
  const std::string& bytes = onWire_ ? wire_ : data_;
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + sendPos_;
  const uint32_t len = sendLen_;
  IssueOverlapped(*this, 0, [&] { return platform::WSASend(s, at, len, OverlappedPtr()); });
}

void TDnTcpWriteRequest::SetTransferred(uint32_t count) {
  sent_ = count;
  const uint32_t n = count > sendLen_ ? sendLen_ : count;
  sendLen_ -= n;
  sendPos_ += n;
}

bool TDnTcpWriteRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  return sendLen_ == 0 || ErrorCode() != 0;
}

void TDnTcpWriteRequest::CallHandler(TDnThreadContext* Context) {
  if (!handler_) {
  } else if (ErrorCode() != 0)
    handler_->DoWriteError(Context, Channel(), Key(), ErrorCode());
  else
    handler_->DoWrite(Context, Channel(), Key(), reinterpret_cast<const uint8_t*>(data_.data()), dataSize_);
  std::string().swap(data_);
  std::string().swap(wire_);
  Buffer = nullptr;
}

// Every idle client parks a graceful close behind the reply it waits for: the drain buffer is
// not part of the request.
static_assert(sizeof(TDnTcpCloseRequest) < TDnTcpCloseRequest::kDrainSize / 2);

TDnTcpCloseRequest::TDnTcpCloseRequest(IDnChannel* Channel, void* Key, IDnTcpCloseHandler* Handler, bool Brutal)
    : TDnTcpRequest(Channel, Key), handler_(Handler), brutal_(Brutal) {}

TDnTcpCloseRequest::~TDnTcpCloseRequest() {
  if (deadline_) deadline_->Cancel();
}

void TDnTcpCloseRequest::Execute() {
  TDnTcpRequest::Execute();
  TDnTcpChannel* ch = ChannelObject();
  const platform::SocketHandle s = ch->Socket();
  if (!brutal_) {
    // A graceful close tells a TLS peer it is over before the FIN. It starts only when no
    // write is in flight, so an idle socket takes the few bytes at once; one that cannot
    // closes without them, as a brutal close would.
    if (TDnTlsSession* tls = ch->Tls()) {
      const std::string notify = tls->CloseNotify();
      if (!notify.empty())
        platform::SendAtOnce(s, reinterpret_cast<const uint8_t*>(notify.data()), static_cast<uint32_t>(notify.size()));
    }
  }
  platform::shutdown(s, 1);
  if (brutal_) {
    // Completes through the port like any operation; a post the port refuses (it is closing)
    // raises, so the channel does not keep a close that will never complete in its slot.
    PostCompletion(0);
    return;
  }
  if (!drainStarted_) {
    // The first issue starts the drain's clock; re-issues after more data keep it.
    drainStarted_ = true;
    drainStartTick_ = platform::TickCount();
    deadline_ = ch->Reactor()->RequestDrainDeadline(ch, kMaxDrainTacts);
  }
  received_ = 0;
  IssueOverlapped(*this, 0, [&] { return platform::WSARecvLate(s, kDrainSize, OverlappedPtr(), this); });
}

uint8_t* TDnTcpCloseRequest::TakeReceiveBuffer(uint32_t length) {
  if (!drainBuffer_) drainBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(length);
  return drainBuffer_.get();
}

void TDnTcpCloseRequest::EndDrain() {
  if (TDnPtr<IDnTimerObserver> deadline = std::move(deadline_)) deadline->Cancel();
  ChannelObject()->CloseSocket(true);
}

bool TDnTcpCloseRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  if (received_ == 0 || ErrorCode() != 0) {
    EndDrain();
    return true;
  }
  // The peer sent more; it is dropped and the drain goes on, within its bounds.
  drained_ += received_;
  if (drained_ >= kMaxDrainBytes ||
      platform::TickCount() - drainStartTick_ >= kMaxDrainTacts * ChannelObject()->Reactor()->TactMilliseconds()) {
    EndDrain();
    return true;
  }
  return false;
}

void TDnTcpCloseRequest::CallHandler(TDnThreadContext* Context) {
  // A failed close (a reset during the drain) never went through IsComplete: it closes the
  // socket all the same, or socket and registration would outlive the report.
  if (ErrorCode() != 0) EndDrain();
  // A drain cut short by its deadline fails its receive on the closed socket: that is the
  // bounded close working, not a failed one.
  if (ErrorCode() != 0 && !ChannelObject()->DrainExpired.load(std::memory_order_acquire))
    handler_->DoCloseError(Context, Channel(), Key(), ErrorCode());
  else
    handler_->DoClose(Context, Channel(), Key());
  if (Channel()->IsClosed()) ChannelObject()->Reactor()->RemoveChannel(Channel());
}
