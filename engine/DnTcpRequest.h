// The base of every overlapped operation on a channel, and the record whose address travels
// through the completion port with each operation.
#pragma once
#include <cstdint>

#include "engine/DnInterfaces.h"
#include "engine/DnRtl.h"
#include "platform/Sockets.h"

class TDnTcpChannel;
class TDnTlsSession;

// The platform's overlapped block first, then the way back to whoever issued it.
struct RequestOverlapped {
  platform::Overlapped Overlapped;
  // A TDnTcpRequest*, or the IInterface* of another work item; the packet holds one
  // reference to whichever it is.
  void* Request = nullptr;
  uint8_t IsRequest = 0;    // kRecordOfRequest or kRecordOfWorkItem
};

// What Request of a RequestOverlapped points to.
inline constexpr uint8_t kRecordOfWorkItem = 0;  // the IInterface* of another work item (the listener's accept)
inline constexpr uint8_t kRecordOfRequest = 1;   // a TDnTcpRequest*

inline RequestOverlapped* AsRequestOverlapped(platform::Overlapped* overlapped) {
  // Overlapped is the first member of the standard-layout record.
  return reinterpret_cast<RequestOverlapped*>(overlapped);
}

inline constexpr uint8_t kRequestRead = 0;
inline constexpr uint8_t kRequestWrite = 1;
inline constexpr uint8_t kRequestExclusive = 2;
inline constexpr uint8_t kRequestGracefulClose = 3;
inline constexpr uint8_t kRequestBrutalClose = 4;

// Lifetime rule: every packet that may still come out of the port for this request holds
// one reference to it (taken by IssueReference before the operation starts, handed to the
// completion thread with the packet). So no completion ever reaches a freed request, and a
// request keeps its channel alive until its handler has run.
class TDnTcpRequest : public TDnObject, public IDnIOResponse, public IDnIORequest {
public:
  TDnTcpRequest(IDnChannel* channel, void* key);
  ~TDnTcpRequest() override;

  // IDnIORequest
  void Execute() override;  // the common issue steps; subclasses call it first
  bool IsComplete() override;  // unpins the issuing context; subclasses call it first
  void ReExecute() override = 0;
  uint8_t RequestType() override = 0;
  bool CompletesAtOnce() override { return false; }

  // IDnIOResponse
  TDnPtr<IInterface> GetChannel() override;
  void CallHandler(TDnThreadContext* context) override = 0;

  // Records the byte count of a completion (completion thread, or a worker at its item's end
  // for an operation that finished as it was started).
  virtual void SetTransferred(uint32_t count) = 0;

  // On a channel with a TLS session: whether the completion just recorded brought
  // ciphertext that a worker must take through the session (TlsStep) before the request
  // goes on. Asked only when the channel has a session.
  virtual bool WantsTlsStep() const { return false; }
  // On a worker, under the channel's queue lock: takes what was received through the
  // session. True when the request is finished (its handler is due); false when it is to
  // be issued again.
  virtual bool TlsStep(TDnTlsSession& tls) { return true; }
  // Under the channel's queue lock, as the request is placed on a channel with a TLS
  // session: a write turns its text into records here, in the order of the queue.
  virtual void Seal(TDnTlsSession& tls) {}

  // Records Error and posts a completion of Transferred bytes, so that a failure at issue
  // time reaches the handler through the ordinary completion path.
  void PostError(uint32_t error, uint32_t transferred);
  // Posts a successful completion of count bytes for this request.
  void PostCompletion(uint32_t count);
  // The operation succeeded with count bytes as it was started (the issue reference taken):
  // on a worker of the reactor's executor its completion is handled by that worker at the
  // end of its item, as the completion thread would, without a trip through the port and a
  // second thread; anywhere else, or once the item has left as many tasks for its end as it
  // may (kDnMaxItemEndTasks), it is posted through the port.
  void FinishedAtOnce(uint32_t count);

  IDnChannel* Channel() const { return channel_.get(); }
  TDnTcpChannel* ChannelObject() const { return channelObject_; }
  platform::Overlapped* OverlappedPtr() { return &overlapped_.Overlapped; }
  void* Key() const { return key_; }
  uint32_t ErrorCode() const { return errorCode_; }
  void SetErrorCode(uint32_t value) { errorCode_ = value; }

  // Releases the pin on the issuing worker (also on the failed-completion path, which does
  // not ask IsComplete: otherwise that worker would stay pinned for good).
  void Unpin();

  // Takes the reference that travels with the next packet of this request.
  void IssueReference() { AddRef(); }
  // Gives it back when the operation failed at once and no packet follows.
  void DropIssueReference() { Release(); }

protected:
  const uint8_t* Buffer = nullptr;  // what the request reports to its handler
  uint32_t BufferSize = 0;

private:
  static void HandleFinishedAtOnce(TDnThreadContext* context, void* request);
  // Queues a completion of count bytes holding the issue reference already taken; gives the
  // reference back and raises when the port refuses it.
  void PostToPort(uint32_t count);

  TDnPtr<IDnChannel> channel_;
  TDnTcpChannel* channelObject_;
  RequestOverlapped overlapped_;
  void* key_;
  uint32_t errorCode_ = 0;
  uint32_t atOnceBytes_ = 0;  // FinishedAtOnce's count until its completion is handled
  // On the worker that issued the request; let go on the completion thread, possibly after
  // that worker has ended.
  TDnThreadPin issuingPin_;
};
