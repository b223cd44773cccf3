/*
 * Creates header reads on channels with the requestor as their handler. It forwards each of the
 * three handler callbacks to the matching event.
 */
#include "engine/DnHttpRequestor.h"

void TDnHttpRequestor::RequestHttpHeader(IDnChannel* Channel, void* Key, int32_t MaxSize) {
  // When switched off, raises "Object is not active." before any request is made.
  CheckActive();
  // The requestor itself, seen as the header handler, receives the read's results through the Do
  // methods below.
  auto request = DnMake<TDnReadHttpHeader>(Channel, Key, static_cast<IDnHttpHeaderHandler*>(this), MaxSize);
  Channel->RunRequest(request.get());
}

void TDnHttpRequestor::DoLine(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                              const std::string& ReceivedLine, bool EolFound) {
  // Keeps the channel referenced while the event runs, even if the handler releases it.
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnHttpHeader, Context, Channel, Key, ReceivedLine, EolFound);
}

void TDnHttpRequestor::DoLineError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnTcpError, Context, Channel, Key, ErrorCode);
}

void TDnHttpRequestor::DoLineClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnTcpClientClose, Context, Channel, Key);
}
