// What the engine reports about a client, on the executor's workers: a connect, a write
// done, a response header, a close, an error, the reply time-out. No handler lets an
// exception out.

#include "driver/LoadDriver.h"

#include <mutex>
#include <shared_mutex>

#include "driver/ClientRecords.h"
#include "driver/LostClientRecords.h"
#include "driver/RequestComposer.h"
#include "driver/ResponseBody.h"
#include "driver/StatusLine.h"
#include "driver/TextLines.h"
#include "engine/DnTcpChannel.h"
#include "platform/Clock.h"
#include "engine/DnTlsSession.h"

void TLoadDriver::Forget(IDnChannel* channel, TLossEvent event, uint32_t errorCode) {
  RemoveLostClient(state_, counters_.Lost, channel, event, errorCode);
  ForgetHeaderReads(channel);
  {
    std::lock_guard<std::mutex> lock(removedMutex_);
    ++removedCount_;
  }
  removedSignal_.notify_all();
}

void TLoadDriver::TcpConnecterConnect(TDnThreadContext*, IDnChannel* Channel, void* Key, const std::string& IP,
                                      uint16_t) {
  TDnPtr<IDnChannel> hold(Channel);
  const uint64_t connected = state_.Clock.Micros();
  connectsMade_.fetch_add(1, std::memory_order_relaxed);
  uint64_t handshake = 0;
  if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(Channel))
    if (const TDnTlsSession* tls = object->Tls()) {
      // The handshake is timed apart: the connect's time is the TCP connect's alone.
      handshake = tls->HandshakeMicros();
      state_.Latency.TlsHandshake.Record(handshake);
    }
  const uint64_t total = MicrosSince(ConnectIssuedAt(Key), connected);
  state_.Latency.Connect.Record(total > handshake ? total - handshake : 0);
  try {
    // The reply time-out is the engine's channel time-out: armed by the first request,
    // pushed back by every completion, so it fires only when the server has sent nothing
    // for that long.
    if (const uint32_t timeOut = state_.Settings.ReplyTimeOut)
      if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(Channel)) object->SetTimeOut(timeOut);
    TcpRequestor.WriteString(Channel, nullptr, BuildFirstRequest(state_, Channel, IP, connected));
  } catch (...) {
    // A client that cannot send its first request is lost like any failed client.
  }
}

void TLoadDriver::TcpConnecterError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  // The failed connect's socket and registration go with the record: a top-up against a
  // dead server would otherwise leave one more descriptor behind at every tick.
  ForgetAndClose(Channel, TLossEvent::ConnectError, ErrorCode);
}

void TLoadDriver::TcpReactorTimeOut(TDnThreadContext*, IDnChannel* Channel) {
  TDnPtr<IDnChannel> hold(Channel);
  MarkReplyTimedOut(state_, counters_.Lost, Channel);
  EndDialogue(Channel);
  if (TcpRequestor.Active()) TcpRequestor.Close(Channel, nullptr, true);
}

void TLoadDriver::TcpRequestorWrite(TDnThreadContext*, IDnChannel* Channel, void* Key, const char*,
                                    uint32_t BufSize) {
  TDnPtr<IDnChannel> hold(Channel);
  counters_.SentCount.fetch_add(1, std::memory_order_relaxed);
  counters_.SentBytes.fetch_add(BufSize, std::memory_order_relaxed);
  if (Key == nullptr) RequestHeader(Channel);
}

void TLoadDriver::TcpRequestorClose(TDnThreadContext*, IDnChannel* Channel, void*) {
  TDnPtr<IDnChannel> hold(Channel);
  Forget(Channel, TLossEvent::Closed);
}

void TLoadDriver::TcpRequestorError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  ForgetAndClose(Channel, TLossEvent::SocketError, ErrorCode);
}

void TLoadDriver::TcpRequestorClientClose(TDnThreadContext*, IDnChannel* Channel, void*) {
  ForgetAndClose(Channel, TLossEvent::PeerClosed, 0);
}

void TLoadDriver::ForgetAndClose(IDnChannel* channel, TLossEvent event, uint32_t errorCode) {
  TDnPtr<IDnChannel> hold(channel);
  Forget(channel, event, errorCode);
  if (TcpRequestor.Active()) TcpRequestor.Close(channel, nullptr, true);
}

void TLoadDriver::TcpRequestorCloseError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  TDnPtr<IDnChannel> hold(Channel);
  Forget(Channel, TLossEvent::CloseError, ErrorCode);
  if (Channel && !Channel->IsClosed()) TcpRequestor.Close(Channel, nullptr, true);
}

void TLoadDriver::TcpListenerIncoming(TDnThreadContext*, IDnChannel* Channel) {
  TDnPtr<IDnChannel> hold(Channel);
  HttpRequestor.RequestHttpHeader(Channel, nullptr, kMaxHeaderSize);
}

void TLoadDriver::HttpRequestorHttpHeader(TDnThreadContext*, IDnChannel* Channel, void*, const std::string& Received,
                                          bool EOMFound) {
  TDnPtr<IDnChannel> hold(Channel);
  // A head that is no HTTP/1.x status line is no reply, however it ends.
  const TResponseStatus status =
      EOMFound ? ReadResponseStatus(Received) : TResponseStatus{TStatusKind::NotHttp, 0};
  if (status.Kind == TStatusKind::NotHttp) {
    MarkBadHeader(state_, counters_.Lost, Channel);
    EndClientOnReply(Channel);
    return;
  }
  if (status.Kind == TStatusKind::HttpError) {
    // The server refused or failed: no OK and no info, whatever the body says. The client
    // goes, lost under the status, and the next top-up replaces it at the run's pace: going
    // on at once would turn a failing server into a storm of requests.
    CountErrorReply(Channel, Received);
    MarkHttpStatus(state_, counters_.Lost, Channel, status.Code);
    EndClientOnReply(Channel);
    return;
  }
  try {
    std::string body;
    std::string headerText;
    TDialogueContext ctx{state_, counters_, transport_};
    if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(Channel)) {
      // Timed from when its bytes came in, not from when a worker got to it.
      if (const uint64_t received = object->LastReceiveMicros())
        ctx.ArrivedAgoMicros = MicrosSince(received, platform::MonotonicMicros());
      // Only this response's body: a response the server pushed right behind it stays in the
      // read-ahead for the next header read instead of being read as part of this one.
      const size_t length = ResponseBodyLength(Received, object->ReadAheadLength());
      if (length > 0) {
        body = object->TakeReadAhead(length);
        body.erase(0, body.size() - TrimLeadingControls(body).size());
      }
      headerText = object->TakeLastLine();
    }
    HeaderTaken(Channel);
    if (!HandleResponse(ctx, Channel, Received, body, headerText) && !LoginLinkGoesOn(Channel))
      TcpRequestor.Close(Channel, nullptr, false);
  } catch (...) {
    TcpRequestor.Close(Channel, nullptr, false);
  }
}

void TLoadDriver::EndClientOnReply(IDnChannel* channel) {
  EndDialogue(channel);
  // The dialogue is over: the close must really happen. A graceful close parked earlier
  // (every login-link reply parks one behind the next request) would stay parked with
  // nothing left to start it, so a brutal close takes it over; otherwise the close is
  // graceful, its drain bounded by the engine.
  TcpRequestor.Close(channel, nullptr, channel->IsClosing());
}

void TLoadDriver::CountErrorReply(IDnChannel* channel, const std::string& head) {
  uint64_t length = head.size();
  if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel))
    length += ResponseBodyLength(head, object->ReadAheadLength());
  std::unique_lock<TClientLock> write(state_.ClientLock);
  counters_.ErrorReplies += 1;
  counters_.ErrorReplyBytes += length;
}

void TLoadDriver::TRequestorTransport::Send(IDnChannel* channel, std::string text) {
  driver_.TcpRequestor.WriteString(channel, nullptr, std::move(text));
}

void TLoadDriver::TRequestorTransport::Wait(IDnChannel* channel) { driver_.RequestHeader(channel); }

bool TLoadDriver::LoginLinkGoesOn(IDnChannel* channel) {
  // A login-link reply asks for a graceful close although the client has just sent its next
  // request or waits for the next reply on the same connection: the channel parks that close
  // behind the request, where it never runs. But when the request's write has completed
  // before the close arrives, nothing is queued, the close runs at once and ends the dialogue
  // in the middle (and the reply's read fails on the drain). While the client's record lives
  // its dialogue goes on, so the close is left out.
  if (!state_.Settings.LoginLinkMode) return false;
  std::shared_lock<TClientLock> read(state_.ClientLock);
  return FindClient(state_, channel) != nullptr;
}
