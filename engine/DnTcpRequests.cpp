#include "engine/DnTcpRequests.h"

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "platform/CompletionPort.h"
#include "platform/WinSockErrors.h"

namespace {
// Starts an overlapped operation whose packet carries a reference to the request; a failure
// at once is turned into a completion carrying the error.
template <class Start>
void IssueOverlapped(TDnTcpRequest& request, uint32_t transferredOnError, Start start) {
  request.IssueReference();
  if (start() == 0) return;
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

void TDnTcpWriteRequest::Execute() {
  TDnTcpRequest::Execute();
  const platform::SocketHandle s = ChannelObject()->Socket();
  const auto* at = reinterpret_cast<const uint8_t*>(data_.data()) + sendPos_;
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
  if (ErrorCode() != 0)
    handler_->DoWriteError(Context, Channel(), Key(), ErrorCode());
  else
    handler_->DoWrite(Context, Channel(), Key(), reinterpret_cast<const uint8_t*>(data_.data()), dataSize_);
  std::string().swap(data_);
  Buffer = nullptr;
}

TDnTcpCloseRequest::TDnTcpCloseRequest(IDnChannel* Channel, void* Key, IDnTcpCloseHandler* Handler, bool Brutal)
    : TDnTcpRequest(Channel, Key), handler_(Handler), brutal_(Brutal) {}

void TDnTcpCloseRequest::Execute() {
  TDnTcpRequest::Execute();
  const platform::SocketHandle s = ChannelObject()->Socket();
  platform::shutdown(s, 1);
  if (brutal_) {
    IssueReference();
    if (!platform::PostQueuedCompletionStatus(ChannelObject()->Reactor()->PortHandle(), 0,
                                              reinterpret_cast<uintptr_t>(ChannelObject()), OverlappedPtr()))
      DropIssueReference();
    return;
  }
  received_ = 0;
  IssueOverlapped(*this, 0, [&] { return platform::WSARecv(s, drainBuffer_, kDrainSize, OverlappedPtr()); });
}

bool TDnTcpCloseRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  if (received_ == 0 || ErrorCode() != 0) {
    ChannelObject()->CloseSocket(true);
    return true;
  }
  return false;  // the peer sent more; it is dropped and the drain goes on
}

void TDnTcpCloseRequest::CallHandler(TDnThreadContext* Context) {
  if (ErrorCode() != 0)
    handler_->DoCloseError(Context, Channel(), Key(), ErrorCode());
  else
    handler_->DoClose(Context, Channel(), Key());
  if (Channel()->IsClosed()) ChannelObject()->Reactor()->RemoveChannel(Channel());
}
