/*
 * Turns string writes and close calls into requests run on their channel, naming this object as
 * their handler, and relays every handler call back as one of the event hooks. Read, line and
 * write failures share RaiseError and so one OnError hook, and peer closes seen by reads and lines
 * share RaiseClientClose; close results keep their own hooks.
 */
#include "engine/DnTcpRequestor.h"

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpRequests.h"

void TDnTcpRequestor::WriteString(IDnChannel* Channel, void* Key, std::string Buf) {
  CheckActive();
  // The string moves into the request, which empties it once the handler has run.
  auto request = DnMake<TDnTcpWriteRequest>(Channel, Key, static_cast<IDnTcpWriteHandler*>(this), std::move(Buf));
  Channel->RunRequest(request.get());
}

void TDnTcpRequestor::Close(IDnChannel* Channel, void* Key, bool Brutal) {
  CheckActive();
  // When DeferGracefulClose accepts the close it takes it over and no request is made here; a null
  // FromInterface result or a refusal falls through to an immediate request.
  if (!Brutal)
    if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(Channel))
      if (object->DeferGracefulClose(static_cast<IDnTcpCloseHandler*>(this), Key)) return;
  auto request = DnMake<TDnTcpCloseRequest>(Channel, Key, static_cast<IDnTcpCloseHandler*>(this), Brutal);
  Channel->RunRequest(request.get());
}

void TDnTcpRequestor::RaiseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  // The held reference keeps the channel alive while the event runs, even if the handler drops its
  // other references.
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnError, Context, Channel, Key, ErrorCode);
}

void TDnTcpRequestor::RaiseClientClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnClientClose, Context, Channel, Key);
}

void TDnTcpRequestor::DoLine(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                             const std::string& ReceivedLine, bool EolFound) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnLineRead, Context, Channel, Key, ReceivedLine, EolFound);
}

void TDnTcpRequestor::DoLineError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  RaiseError(Context, Channel, Key, ErrorCode);
}

void TDnTcpRequestor::DoLineClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) {
  RaiseClientClose(Context, Channel, Key);
}

void TDnTcpRequestor::DoClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnClose, Context, Channel, Key);
}

void TDnTcpRequestor::DoCloseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnCloseError, Context, Channel, Key, ErrorCode);
}

void TDnTcpRequestor::DoWrite(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
                              uint32_t BufSize) {
  TDnPtr<IDnChannel> hold(Channel);
  // Buf is the text given to WriteString, not the TLS records sent for it, and is valid only
  // during the event.
  RaiseEvent(OnWrite, Context, Channel, Key, reinterpret_cast<const char*>(Buf), BufSize);
}

void TDnTcpRequestor::DoWriteError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  RaiseError(Context, Channel, Key, ErrorCode);
}

void TDnTcpRequestor::DoRead(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const uint8_t* Buf,
                             uint32_t BufSize) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnRead, Context, Channel, Key, reinterpret_cast<const char*>(Buf), BufSize);
}

void TDnTcpRequestor::DoReadError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  RaiseError(Context, Channel, Key, ErrorCode);
}

void TDnTcpRequestor::DoReadClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key) {
  RaiseClientClose(Context, Channel, Key);
}
