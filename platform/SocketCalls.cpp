// Socket creation, closing, options and addresses.
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CompletionPortTable.h"
#include "platform/OverlappedOps.h"
#include "platform/SocketTable.h"
#include "platform/WinSockErrors.h"

namespace platform {

namespace {
int FailWithErrno() {
  SetLastError(TranslateErrno(errno));
  return kSocketError;
}

int SetIntOption(SocketHandle s, int level, int name, int value) {
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (::setsockopt(socket->fd, level, name, &value, sizeof value) != 0) return FailWithErrno();
  return 0;
}
}  // namespace

SocketHandle WSASocket(int family) {
  if (family != AF_INET && family != AF_INET6) {
    SetLastError(kWsaEafnosupport);
    return kInvalidSocket;
  }
  // Non-blocking from the start: every operation on it is tried without waiting.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    SetLastError(TranslateErrno(errno));
    return kInvalidSocket;
  }
  const SocketHandle handle = detail::AllocateSocket(fd);
  if (handle == kInvalidSocket) ::close(fd);
  return handle;
}

int closesocket(SocketHandle s) {
  int fd;
  WsaEvent connectEvent;
  {
    detail::LockedSocket socket(s);
    if (!socket) return kSocketError;
    // Abort first, under the lock: the dequeuer either finished an operation before us or
    // finds it gone after us, so each one gets exactly one packet.
    if (socket->receive.overlapped != nullptr)
      detail::CompleteOperation(*socket, socket->receive.overlapped, 0, kErrorOperationAborted);
    if (socket->send.overlapped != nullptr)
      detail::CompleteOperation(*socket, socket->send.overlapped, 0, kErrorOperationAborted);
    if (socket->watched) detail::UnwatchDescriptor(socket->port, socket->fd);
    fd = socket->fd;
    connectEvent = socket->connectEvent;
    // From here every handle of this socket is stale, before the number can be reused.
    detail::RetireSocket(*socket);
  }
  ::close(fd);
  if (connectEvent != kInvalidEvent) detail::SignalClosedSocketEvent(connectEvent, s);
  // The slot's memory stays; only now may another socket take it (with a new generation).
  detail::ReleaseSocketSlot(detail::SlotIndexOf(s));
  return 0;
}

int shutdown(SocketHandle s, int how) {
  int direction;
  switch (how) {
    case 0: direction = SHUT_RD; break;
    case 1: direction = SHUT_WR; break;
    case 2: direction = SHUT_RDWR; break;
    default:
      SetLastError(kWsaEinval);
      return kSocketError;
  }
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (::shutdown(socket->fd, direction) != 0) return FailWithErrno();
  if (how != 0) socket->sendShutDown = true;
  return 0;
}

int SetNoDelay(SocketHandle s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int SetReuseAddr(SocketHandle s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

int SetReusePort(SocketHandle s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_REUSEPORT, on ? 1 : 0); }

int SetV6Only(SocketHandle s, bool on) { return SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }

int NativeDescriptor(SocketHandle s) {
  detail::LockedSocket socket(s);
  return socket ? socket->fd : -1;
}

int bind(SocketHandle s, const SocketAddress& address) {
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (::bind(socket->fd, address.Raw(), address.Length()) != 0) return FailWithErrno();
  return 0;
}

int listen(SocketHandle s, int backlog) {
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (::listen(socket->fd, backlog) != 0) return FailWithErrno();
  socket->listening = true;
  return 0;
}

int getsockname(SocketHandle s, SocketAddress& address) {
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  socklen_t length = SocketAddress::Capacity();
  if (::getsockname(socket->fd, address.Raw(), &length) != 0) return FailWithErrno();
  return 0;
}

}  // namespace platform
