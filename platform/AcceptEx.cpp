// Overlapped accept: the listening socket's receive slot holds the one outstanding accept;
// its connection is handed to the prepared socket, whose handle stays the same while its
// descriptor is replaced by the accepted one.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/CompletionPortTable.h"
#include "platform/OverlappedOps.h"
#include "platform/WinSockErrors.h"

namespace platform::detail {

namespace {
// Errors accept4 reports for a connection that died in the backlog or for network trouble
// of that one connection; the listener itself is fine and the next one is taken instead.
bool IsTransientAcceptError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}
}  // namespace

IoTry TryAccept(SocketState& listener, int& acceptedFd, SocketAddress& remote) {
  for (;;) {
    socklen_t length = SocketAddress::Capacity();
    const int fd = ::accept4(listener.fd, remote.Raw(), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      acceptedFd = fd;
      return {IoTry::kDone, 0, 0};
    }
    if (IsTransientAcceptError(errno)) continue;  // each round takes one backlog entry, so it ends
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoTry::kWouldBlock, 0, 0};
    return {IoTry::kFailed, 0, TranslateErrno(errno)};
  }
}

void FinishAccept(int acceptedFd, const SocketAddress& remote, SocketHandle acceptSocket, Overlapped* overlapped,
                  PortHandle port, uintptr_t key) {
  int replacedFd = -1;
  uint32_t error = kErrorSuccess;
  auto addresses = std::make_unique<AcceptedAddresses>();  // made before the lock is taken
  {
    LockedSocket target(acceptSocket);
    if (!target || target->port != 0 || target->listening) {
      error = kWsaEnotsock;
    } else {
      replacedFd = target->fd;
      target->fd = acceptedFd;
      target->accepted = std::move(addresses);
      target->accepted->remote = remote;
      socklen_t length = SocketAddress::Capacity();
      ::getsockname(acceptedFd, target->accepted->local.Raw(), &length);
      target->connect = ConnectState::kNone;
      target->sendShutDown = false;
    }
  }
  // The old descriptor is unreachable through the handle now, and the connection of a
  // prepared socket that went away meanwhile is nobody's.
  ::close(error == kErrorSuccess ? replacedFd : acceptedFd);
  QueueCompletion(port, key, overlapped, 0, error);
}

}  // namespace platform::detail

namespace platform {

int AcceptEx(SocketHandle listenSocket, SocketHandle acceptSocket, Overlapped* overlapped) {
  if (overlapped == nullptr) {
    SetLastError(kWsaEfault);
    return kSocketError;
  }
  if (listenSocket == acceptSocket) {
    SetLastError(kWsaEinval);
    return kSocketError;
  }
  {
    detail::LockedSocket listener(listenSocket);
    if (!listener) return kSocketError;
  }
  {
    // The prepared socket must be a fresh one: a connection cannot be handed to a socket that
    // already has a port (its descriptor is in an epoll set) or listens itself.
    detail::LockedSocket target(acceptSocket);
    if (!target) return kSocketError;
    if (target->port != 0 || target->listening) {
      SetLastError(kWsaEinval);
      return kSocketError;
    }
  }
  detail::LockedSocket listener(listenSocket);
  if (!listener) return kSocketError;
  if (!listener->listening || listener->port == 0) {
    SetLastError(kWsaEinval);
    return kSocketError;
  }
  if (listener->receive.overlapped != nullptr) {
    SetLastError(kWsaEalready);
    return kSocketError;
  }
  int acceptedFd = -1;
  SocketAddress remote;
  const detail::IoTry result = detail::TryAccept(*listener, acceptedFd, remote);
  if (result.kind == detail::IoTry::kWouldBlock) {
    if (!detail::WatchBeforeWaiting(*listener, listenSocket)) return kSocketError;
    overlapped->internal = kErrorIoPending;
    listener->receive.overlapped = overlapped;
    listener->receive.acceptInto = acceptSocket;
    SetLastError(kErrorIoPending);
    return kSocketError;
  }
  if (result.kind == detail::IoTry::kFailed) {
    SetLastError(result.error);
    return kSocketError;
  }
  const PortHandle port = listener->port;
  const uintptr_t key = listener->key;
  listener.Unlock();
  detail::FinishAccept(acceptedFd, remote, acceptSocket, overlapped, port, key);
  return 0;
}

int GetAcceptExSockaddrs(SocketHandle acceptSocket, SocketAddress& local, SocketAddress& remote) {
  detail::LockedSocket socket(acceptSocket);
  if (!socket) return kSocketError;
  if (!socket->accepted) {
    SetLastError(kWsaEnotconn);
    return kSocketError;
  }
  local = socket->accepted->local;
  remote = socket->accepted->remote;
  return 0;
}

}  // namespace platform
