// Issues header reads on channels and turns their results into events.
#pragma once
#include <functional>
#include <string>

#include "engine/DnHttpRequest.h"
#include "engine/DnTcpAbstractRequestor.h"

using TDnHttpHeader = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                                         const std::string& Received, bool EOMFound)>;
using TDnHttpError = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode)>;
using TDnHttpClose = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key)>;

// A requestor component that is also the handler of every read it issues, so each result arrives
// in the Do methods and leaves as an event.
class TDnHttpRequestor : public TDnTcpAbstractRequestor, public IDnHttpHeaderHandler {
public:
  explicit TDnHttpRequestor(TDnComponent* owner = nullptr) : TDnTcpAbstractRequestor(owner) {}

  // Queues a header read of at most MaxSize bytes per receive. Any thread.
  void RequestHttpHeader(IDnChannel* Channel, void* Key, int32_t MaxSize);

  // Gets the head text; EOMFound is False when a head or body cap was exceeded.
  TDnHttpHeader OnHttpHeader;
  // Raised with the error code of a failed read.
  TDnHttpError OnTcpError;
  // Raised when the read ends because the peer closed the connection.
  TDnHttpClose OnTcpClientClose;

  // Called by the header read when it completes; forwards to OnHttpHeader.
  void DoLine(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& ReceivedLine,
              bool EolFound) override;
  void DoLineError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;
  void DoLineClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) override;
};
