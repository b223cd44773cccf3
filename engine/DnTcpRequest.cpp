/*
 * Base of the engine's TCP requests: Execute fills the overlapped record that the reactor reads
 * back from each packet, and arms the channel's time-out when none is armed. A finish reaches the
 * reactor as a posted packet carrying a reference, or, when a worker of the executor saw it finish
 * at once, at the end of that worker's item.
 */
#include "engine/DnTcpRequest.h"

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnThreadExecutor.h"
#include "platform/CompletionPort.h"
#include "platform/WinSockErrors.h"

TDnTcpRequest::TDnTcpRequest(IDnChannel* channel, void* key)
    : channel_(channel), channelObject_(TDnTcpChannel::FromInterface(channel)), key_(key) {
  if (!channelObject_) throw EDnException(ErrInvalidParameter, 0, "TDnTcpRequest.Create");
}

TDnTcpRequest::~TDnTcpRequest() { overlapped_.Request = nullptr; }

void TDnTcpRequest::Execute() {
  issuingPin_ = TDnThreadPin(CurrentContext());
  errorCode_ = 0;
  // The record is refilled on every issue, since the reactor tells requests from other work items
  // by IsRequest and Request.
  overlapped_.Overlapped = platform::Overlapped{};
  overlapped_.Request = this;
  overlapped_.IsRequest = kRecordOfRequest;
  TDnTcpChannel* ch = channelObject_;
  if (!ch->TimerArmed.load() && ch->TimeOut() != 0) {
    ch->TimerArmed.store(true);
    ch->ArmTimeOut(ch->TimeOut());
  }
}

bool TDnTcpRequest::IsComplete() {
  Unpin();
  return false;
}

void TDnTcpRequest::Unpin() { issuingPin_.Release(); }

TDnPtr<IInterface> TDnTcpRequest::GetChannel() { return TDnPtr<IInterface>(channel_.get()); }

void TDnTcpRequest::PostError(uint32_t error, uint32_t transferred) {
  errorCode_ = error;
  PostCompletion(transferred);
}

void TDnTcpRequest::PostCompletion(uint32_t count) {
  // This reference travels with the packet and is adopted by the reactor's completion handling.
  IssueReference();
  PostToPort(count);
}

void TDnTcpRequest::PostToPort(uint32_t count) {
  const platform::PortHandle port = channelObject_->Reactor()->PortHandle();
  if (!platform::PostQueuedCompletionStatus(port, count, reinterpret_cast<uintptr_t>(channelObject_),
                                            &overlapped_.Overlapped)) {
    const uint32_t error = platform::LastError();
    // A packet the port refused is never adopted, so its reference goes back before the throw.
    DropIssueReference();
    throw EDnException(0, static_cast<int32_t>(error), "PostQueuedCompletionStatus");
  }
}

void TDnTcpRequest::FinishedAtOnce(uint32_t count) {
  atOnceBytes_ = count;
  // Off a worker, or if deferring is refused, the finish goes through the port instead.
  if (DnIsWorkerOf(channelObject_->Reactor()->Executor.get()) &&
      DnDeferToItemEnd(&TDnTcpRequest::HandleFinishedAtOnce, this))
    return;
  PostToPort(count);
}

void TDnTcpRequest::HandleFinishedAtOnce(TDnThreadContext*, void* argument) {
  auto* request = static_cast<TDnTcpRequest*>(argument);
  // Takes over the issue reference, as for a packet.
  request->channelObject_->Reactor()->HandleCompletionAtOnce(request, request->atOnceBytes_);
}
