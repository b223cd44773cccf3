#include "engine/DnTlsHandshake.h"

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTlsErrors.h"
#include "engine/DnTlsSession.h"
#include "platform/WinSockErrors.h"

namespace {
// A flight of the peer's (a certificate chain) fits in a few receives of this size.
constexpr uint32_t kHandshakeReceive = 16 * 1024;
}  // namespace

TDnTlsHandshakeRequest::TDnTlsHandshakeRequest(IDnChannel* Channel, TDnTlsHandshakeDone Done)
    : TDnTcpRequest(Channel, nullptr), done_(std::move(Done)) {}

TDnTlsHandshakeRequest::~TDnTlsHandshakeRequest() {
  if (deadline_) deadline_->Cancel();
}

uint8_t* TDnTlsHandshakeRequest::TakeReceiveBuffer(uint32_t length) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kHandshakeReceive);
  return buffer_.get();
}

void TDnTlsHandshakeRequest::Execute() {
  TDnTcpRequest::Execute();
  TDnTcpChannel* ch = ChannelObject();
  const platform::SocketHandle s = ch->Socket();
  if (!started_) {
    // The first step (a client's hello) runs here, on the worker that placed the request
    // under the channel's queue lock.
    started_ = true;
    deadline_ = ch->Reactor()->RequestDrainDeadline(ch, kMaxHandshakeTacts);
    TDnTlsSession* tls = ch->Tls();
    if (!tls || tls->Handshake(nullptr, 0, out_) == TDnTlsSession::TStep::kFailed) {
      failure_ = tls ? tls->Error() : kDnTlsFailed;
      PostError(failure_, 0);
      return;
    }
    sending_ = !out_.empty();
  }
  received_ = 0;
  IssueReference();
  int started;
  if (sending_)
    started = platform::WSASend(s, reinterpret_cast<const uint8_t*>(out_.data()) + sent_,
                                static_cast<uint32_t>(out_.size() - sent_), OverlappedPtr());
  else
    started = platform::WSARecvLate(s, kHandshakeReceive, OverlappedPtr(), this);
  if (started == 0) {
    FinishedAtOnce(static_cast<uint32_t>(OverlappedPtr()->internalHigh));
    return;
  }
  const uint32_t error = platform::LastError();
  if (error == platform::kErrorIoPending) return;
  DropIssueReference();
  PostError(error, 0);
}

void TDnTlsHandshakeRequest::SetTransferred(uint32_t count) {
  if (sending_)
    sent_ += count;
  else
    received_ = count;
}

bool TDnTlsHandshakeRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  if (ErrorCode() != 0) return true;
  if (sending_) {
    if (sent_ < out_.size()) return false;  // the rest goes with the re-issue
    out_.clear();
    sent_ = 0;
    sending_ = false;
    if (finished_ || failure_ != 0) return true;
    return false;  // the re-issue waits for the peer's next flight
  }
  // Bytes received go to a worker's step first (WantsTlsStep); here only the peer's close.
  if (received_ == 0) {
    if (TDnTlsSession* tls = ChannelObject()->Tls()) tls->PeerClosedInHandshake();
    failure_ = kDnTlsClosedInHandshake;
    return true;
  }
  return false;
}

bool TDnTlsHandshakeRequest::TlsStep(TDnTlsSession& tls) {
  const uint32_t got = received_;
  received_ = 0;
  const TDnTlsSession::TStep step = tls.Handshake(buffer_.get(), got, out_);
  buffer_.reset();
  if (step == TDnTlsSession::TStep::kFailed) {
    failure_ = tls.Error();
  } else if (step == TDnTlsSession::TStep::kDone) {
    finished_ = true;
    // Records that came behind the last handshake message (a client's first request right
    // behind its Finished) would wait unseen in the session: they go to the read-ahead now.
    std::string plain;
    if (tls.Open(nullptr, 0, plain, out_) == TDnTlsSession::TOpen::kFailed) failure_ = tls.Error();
    ChannelObject()->AppendReadAhead(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  }
  return NextAfterStep();
}

bool TDnTlsHandshakeRequest::NextAfterStep() {
  sending_ = !out_.empty();
  if (sending_) return false;
  return finished_ || failure_ != 0;
}

void TDnTlsHandshakeRequest::CallHandler(TDnThreadContext* Context) {
  if (TDnPtr<IDnTimerObserver> deadline = std::move(deadline_)) deadline->Cancel();
  uint32_t error = failure_;
  if (error == 0 && ErrorCode() != 0) {
    // A reset, or the deadline closing the socket: the handshake did not end.
    TDnTcpChannel* ch = ChannelObject();
    error = kDnTlsClosedInHandshake;
    if (TDnTlsSession* tls = ch->Tls()) {
      if (ch->DrainExpired.load(std::memory_order_acquire)) {
        error = kDnTlsFailed;
        tls->Context().NoteFailure(error, "the handshake timed out");
      } else {
        tls->PeerClosedInHandshake();
      }
    }
  }
  if (error == 0 && !finished_) error = kDnTlsFailed;
  done_(Context, error);
  done_ = nullptr;
}

void DnStartTlsHandshake(IDnChannel* Channel, TDnTlsHandshakeDone Done) {
  auto request = DnMake<TDnTlsHandshakeRequest>(Channel, std::move(Done));
  Channel->RunRequest(request.get());
}
