// Overlapped send and receive, and the dequeuer's side of them.
//
// Threads: WSASend/WSARecv run on any thread (workers issue, the dequeuing thread re-issues);
// HandleSocketReadiness runs on the dequeuing thread inside GetQueuedCompletionStatus. Both
// sides work under the socket's lock, so an operation is tried, parked, finished or aborted
// by exactly one thread at a time, and its packet is queued exactly once.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/CompletionPortTable.h"
#include "platform/OverlappedOps.h"
#include "platform/WinSockErrors.h"

namespace platform::detail {

namespace {
IoTry Done(uint32_t bytes) { return {IoTry::kDone, bytes, 0}; }
IoTry WouldBlock() { return {IoTry::kWouldBlock, 0, 0}; }
IoTry Failed(uint32_t error) { return {IoTry::kFailed, 0, error}; }

bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// A receive's try: into buffer, or into one its source gives for the try and takes back when
// the try would block. A watched socket that has come up empty since its last readable edge
// would block without being asked: edge-triggered epoll reports the next data, and the
// dequeuer then finds the receive parked.
IoTry TryReceiveInto(SocketState& socket, uint8_t*& buffer, uint32_t length, ReceiveBufferSource* source) {
  if (socket.watched && !socket.mayHaveData) return WouldBlock();
  if (source != nullptr) buffer = source->TakeReceiveBuffer(length);
  const IoTry result = TryReceive(socket, buffer, length);
  if (result.kind == IoTry::kWouldBlock) {
    socket.mayHaveData = false;
    if (source != nullptr) {
      source->ReturnReceiveBuffer();
      buffer = nullptr;
    }
  } else if (result.kind == IoTry::kDone && result.bytes != 0 && result.bytes < length && socket.watched &&
             !socket.peerHungUp) {
    // A stream receive that filled less than it was offered took all the socket held, and
    // every later arrival raises an edge of its own: the next receive (a client's read of the
    // reply to the request it is about to send) waits for that edge instead of trying in vain.
    // Not once the peer's end was reported: its FIN comes with no further edge, and only a
    // try finds it.
    socket.mayHaveData = false;
  }
  return result;
}

// Finishes a parked operation if its try no longer would block.
void PerformParked(SocketState& socket, PendingIo& pending, bool isSend) {
  const IoTry result = isSend ? TrySend(socket, pending.buffer, pending.length)
                              : TryReceiveInto(socket, pending.buffer, pending.length, pending.source);
  if (result.kind == IoTry::kWouldBlock) return;
  Overlapped* overlapped = pending.overlapped;
  pending = PendingIo{};
  CompleteOperation(socket, overlapped, result.bytes, result.kind == IoTry::kFailed ? result.error : 0);
}

// Common path of WSASend and WSARecv.
int StartTransfer(SocketHandle s, uint8_t* buffer, uint32_t length, Overlapped* overlapped, bool isSend,
                  ReceiveBufferSource* source = nullptr) {
  if (overlapped == nullptr || (buffer == nullptr && length != 0 && source == nullptr)) {
    SetLastError(kWsaEfault);
    return kSocketError;
  }
  LockedSocket socket(s);
  if (!socket) return kSocketError;
  // Without a port the result would have nowhere to go.
  if (socket->port == 0 || socket->listening) {
    SetLastError(kWsaEinval);
    return kSocketError;
  }
  PendingIo& pending = isSend ? socket->send : socket->receive;
  if (pending.overlapped != nullptr) {
    SetLastError(kWsaEalready);
    return kSocketError;
  }
  const IoTry result = isSend ? TrySend(*socket, buffer, length) : TryReceiveInto(*socket, buffer, length, source);
  switch (result.kind) {
    case IoTry::kWouldBlock:
      if (!WatchBeforeWaiting(*socket, s)) return kSocketError;
      overlapped->internal = kErrorIoPending;
      pending.overlapped = overlapped;
      pending.buffer = buffer;
      pending.length = length;
      pending.source = source;
      SetLastError(kErrorIoPending);
      return kSocketError;
    case IoTry::kFailed:
      SetLastError(result.error);
      return kSocketError;
    case IoTry::kDone:
      break;
  }
  if (socket->skipPortOnSuccess) {
    // The caller asked to handle an immediate result itself.
    overlapped->internal = 0;
    overlapped->internalHigh = result.bytes;
    return 0;
  }
  // Otherwise even an immediate result travels through the port; the caller takes it from there.
  if (!CompleteOperation(*socket, overlapped, result.bytes, 0)) {
    SetLastError(kErrorInvalidHandle);
    return kSocketError;
  }
  return 0;
}
}  // namespace

IoTry TryReceive(SocketState& socket, uint8_t* buffer, uint32_t length) {
  for (;;) {
    ssize_t got;
    if (length == 0) {
      uint8_t probe;
      got = ::recv(socket.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) got = 0;
    } else {
      got = ::recv(socket.fd, buffer, length, MSG_DONTWAIT);
    }
    if (got >= 0) return Done(static_cast<uint32_t>(got));
    if (errno == EINTR) continue;
    if (IsWouldBlock(errno)) return WouldBlock();
    return Failed(TranslateErrno(errno));
  }
}

IoTry TrySend(SocketState& socket, const uint8_t* buffer, uint32_t length) {
  for (;;) {
    const ssize_t sent = ::send(socket.fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return Done(static_cast<uint32_t>(sent));
    if (errno == EINTR) continue;
    if (IsWouldBlock(errno)) return WouldBlock();
    // A broken pipe after our own shutdown is "shut down", otherwise the peer's reset.
    if (errno == EPIPE && socket.sendShutDown) return Failed(kWsaEshutdown);
    return Failed(TranslateErrno(errno));
  }
}

bool QueueCompletion(PortHandle port, uintptr_t key, Overlapped* overlapped, uint32_t bytes, uint32_t error) {
  overlapped->internal = error;
  overlapped->internalHigh = bytes;
  Packet packet;
  packet.bytes = bytes;
  packet.error = error;
  packet.key = key;
  packet.overlapped = overlapped;
  // Nothing may touch the record after this: the dequeuer may already be re-issuing it.
  return QueuePacket(port, packet);
}

void HandleSocketReadiness(SocketHandle tag, uint32_t epollEvents) {
  // The tag carries the generation: an event for a socket closed since epoll reported it
  // finds the slot moved on and is dropped.
  LockedSocket socket(tag);
  if (!socket) return;
  const bool failedOrHungUp = (epollEvents & (EPOLLERR | EPOLLHUP)) != 0;
  if (failedOrHungUp || (epollEvents & (EPOLLIN | EPOLLRDHUP)) != 0) socket->mayHaveData = true;
  if (failedOrHungUp || (epollEvents & EPOLLRDHUP) != 0) socket->peerHungUp = true;
  if (socket->send.overlapped != nullptr && (failedOrHungUp || (epollEvents & EPOLLOUT) != 0))
    PerformParked(*socket, socket->send, true);
  if (socket->receive.overlapped == nullptr || !(failedOrHungUp || (epollEvents & (EPOLLIN | EPOLLRDHUP)) != 0))
    return;
  if (socket->receive.acceptInto == kInvalidSocket) {
    PerformParked(*socket, socket->receive, false);
    return;
  }
  int acceptedFd = -1;
  SocketAddress remote;
  const IoTry result = TryAccept(*socket, acceptedFd, remote);
  if (result.kind == IoTry::kWouldBlock) return;
  const PendingIo accept = socket->receive;
  socket->receive = PendingIo{};
  if (result.kind == IoTry::kFailed) {
    CompleteOperation(*socket, accept.overlapped, 0, result.error);
    return;
  }
  const PortHandle port = socket->port;
  const uintptr_t key = socket->key;
  socket.Unlock();  // the prepared socket is locked on its own, never under the listener's lock
  FinishAccept(acceptedFd, remote, accept.acceptInto, accept.overlapped, port, key);
}

}  // namespace platform::detail

namespace platform {

int SendAtOnce(SocketHandle s, const uint8_t* buf, uint32_t len) {
  using namespace detail;
  LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (socket->send.overlapped != nullptr) {
    SetLastError(kWsaEalready);
    return kSocketError;
  }
  const IoTry result = TrySend(*socket, buf, len);
  if (result.kind != IoTry::kDone) {
    SetLastError(result.kind == IoTry::kWouldBlock ? kWsaEwouldblock : result.error);
    return kSocketError;
  }
  return static_cast<int>(result.bytes);
}

int WSASend(SocketHandle s, const uint8_t* buf, uint32_t len, Overlapped* overlapped) {
  // The buffer is only read; the shared path keeps it as a plain pointer.
  return detail::StartTransfer(s, const_cast<uint8_t*>(buf), len, overlapped, true);
}

int WSARecv(SocketHandle s, uint8_t* buf, uint32_t len, Overlapped* overlapped) {
  return detail::StartTransfer(s, buf, len, overlapped, false);
}

int WSARecvLate(SocketHandle s, uint32_t len, Overlapped* overlapped, ReceiveBufferSource* source) {
  if (source == nullptr) {
    SetLastError(kWsaEfault);
    return kSocketError;
  }
  return detail::StartTransfer(s, nullptr, len, overlapped, false, source);
}

}  // namespace platform
