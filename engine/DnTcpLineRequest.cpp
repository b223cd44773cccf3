#include <algorithm>

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpRequests.h"
#include "platform/Clock.h"
#include "engine/DnTlsSession.h"
#include "platform/WinSockErrors.h"

TDnTcpLineRequest::TDnTcpLineRequest(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize)
    : TDnTcpRequest(Channel, Key) {
  TDnTcpLineRequest::Reset(Channel, Key, Handler, MaxSize);
}

void TDnTcpLineRequest::Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize) {
  ReleaseCharge();
  framer_.Reset();
  maxSize_ = MaxSize < 0 ? 0 : MaxSize;
  buffer_.Reset();
  received_ = 0;
  cipherIssued_ = false;
  total_ = 0;
  // What a line read reports is its text (framer_), never a raw buffer.
  Buffer = nullptr;
  BufferSize = static_cast<uint32_t>(maxSize_);
  handler_ = TDnPtr<IDnTcpLineHandler>(Handler);
  eolFound_ = false;
  framer_.SetTerminator("\r\n");
}

int32_t TDnTcpLineRequest::FindEnd(const uint8_t* Text, int32_t Length) { return framer_.FindEnd(Text, Length); }

namespace {
// A TLS record is up to 16 KB and its plaintext is known only once all of it is in: the
// ciphertext is taken in such pieces rather than a header read's small ones.
constexpr uint32_t kCipherReceive = 16 * 1024 + 512;
}  // namespace

uint8_t* TDnTcpLineRequest::TakeReceiveBuffer(uint32_t length) {
  return buffer_.Take(std::max<uint32_t>(length, 1));
}

void TDnTcpLineRequest::Execute() {
  TDnTcpRequest::Execute();
  TDnTcpChannel* ch = ChannelObject();
  fromReadAhead_ = ch->HasReadAhead();
  cipherIssued_ = false;
  if (fromReadAhead_) {
    uint8_t* buf = TakeReceiveBuffer(static_cast<uint32_t>(maxSize_));
    const auto n = static_cast<uint32_t>(ch->TakeReadAhead(buf, static_cast<size_t>(maxSize_)));
    received_ = n;
    const int32_t e = FindEnd(buf, static_cast<int32_t>(n));
    // What the read-ahead held is a completion at once, like a receive that found bytes.
    if (e == -1) {
      if (n == 0) return;
      IssueReference();
      FinishedAtOnce(n);
    } else {
      ch->PushFrontReadAhead(buf + e, n - static_cast<uint32_t>(e));
      received_ = static_cast<uint32_t>(e);
      IssueReference();
      FinishedAtOnce(static_cast<uint32_t>(e));
    }
    return;
  }
  uint32_t length = static_cast<uint32_t>(maxSize_);
  if (ch->Tls()) {
    if (ch->TlsPeerClosed()) {
      // The peer said it is over and everything before that was read: the stream's end.
      received_ = 0;
      IssueReference();
      FinishedAtOnce(0);
      return;
    }
    cipherIssued_ = true;
    length = kCipherReceive;
  }
  const platform::SocketHandle s = ch->Socket();
  IssueReference();
  if (platform::WSARecvLate(s, length, OverlappedPtr(), this) == 0) {
    FinishedAtOnce(static_cast<uint32_t>(OverlappedPtr()->internalHigh));
    return;
  }
  const uint32_t error = platform::LastError();
  if (error == platform::kErrorIoPending) return;
  DropIssueReference();
  PostError(error, received_);
}

bool TDnTcpLineRequest::TlsStep(TDnTlsSession& tls) {
  TDnTcpChannel* ch = ChannelObject();
  const uint32_t got = received_;
  received_ = 0;
  cipherIssued_ = false;
  std::string plain, answer;
  const TDnTlsSession::TOpen outcome = tls.Open(buffer_.Get(), got, plain, answer);
  // The plaintext joins the read-ahead, and the re-issue reads it from there as it reads
  // what an earlier receive left: the framing is the same for both kinds of channel.
  ch->AppendReadAhead(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  ch->SendSessionBytes(std::move(answer));
  if (outcome == TDnTlsSession::TOpen::kPeerClosed) ch->SetTlsPeerClosed();
  if (outcome != TDnTlsSession::TOpen::kFailed) return false;
  ReleaseCharge();
  SetErrorCode(tls.Error());
  return true;
}

void TDnTcpLineRequest::ReleaseCharge() {
  if (budget_ && charged_ != 0) budget_->Held.fetch_sub(charged_, std::memory_order_relaxed);
  charged_ = 0;
}

bool TDnTcpLineRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  TDnTcpChannel* ch = ChannelObject();
  if (ErrorCode() != 0 || received_ == 0) {
    ReleaseCharge();
    ch->StopTimeOut();
    return true;
  }
  // Bytes taken from the read-ahead came with the channel's latest receive, already stamped.
  if (!fromReadAhead_) ch->NoteReceive(platform::MonotonicMicros());
  eolFound_ = false;
  total_ += static_cast<int32_t>(received_);
  if (budget_) {
    charged_ += received_;
    const int64_t held = budget_->Held.fetch_add(received_, std::memory_order_relaxed) + received_;
    if (held > budget_->Limit.load(std::memory_order_relaxed)) {
      // All clients together hold as much as they may: this one gives up its response, like
      // one whose own head grew too long.
      ReleaseCharge();
      ch->SetLastLine(framer_.Text());
      return true;
    }
  }
  const TDnLineFramer::TOutcome outcome = framer_.Add(reinterpret_cast<const char*>(buffer_.Get()), received_);
  if (outcome == TDnLineFramer::foNeedMore) return false;
  ReleaseCharge();
  // Everything after the delivered text goes back in front of the read-ahead, in order.
  ch->PushFrontReadAhead(framer_.TakeRest());
  total_ = static_cast<int32_t>(framer_.Text().size());
  ch->SetLastLine(framer_.Text());
  eolFound_ = outcome == TDnLineFramer::foComplete;
  return true;
}

void TDnTcpLineRequest::CallHandler(TDnThreadContext* Context) {
  if (ErrorCode() != 0)
    handler_->DoLineError(Context, Channel(), Key(), ErrorCode());
  else if (received_ != 0)
    handler_->DoLine(Context, Channel(), Key(), framer_.Text(), eolFound_);
  else
    handler_->DoLineClose(Context, Channel(), Key());
}
