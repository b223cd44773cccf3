// Helpers for the socket tests: plain kernel sockets on 127.0.0.1 as the far side, descriptor
// counting, and packet waits with generous limits.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/CompletionPort.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"
#include "platform/ProcessInfo.h"
#include "support/WaitUntil.h"

namespace looptest {

constexpr uint32_t kPatienceMs = 10000;

inline int CountOpenDescriptors() { return static_cast<int>(platform::OpenDescriptorCount()); }

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Waits until fd reports one of events; false after kPatienceMs.
inline bool WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(kPatienceMs)) == 1;
}

// A plain listening socket on 127.0.0.1 with a kernel-chosen port (or only bound, when
// listen is false: connects to it are refused).
class PlainListener {
public:
  explicit PlainListener(bool listen = true, int backlog = 128) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listen) ::listen(fd_, backlog);
    port_ = LocalPort(fd_);
  }
  ~PlainListener() { ::close(fd_); }
  PlainListener(const PlainListener&) = delete;
  PlainListener& operator=(const PlainListener&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  // The next connection, or -1 after kPatienceMs.
  int Accept() {
    if (!WaitFor(fd_, POLLIN)) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A blocking plain client connected to port.
inline int PlainConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One of our sockets connected to a plain peer and associated with port under key.
struct ConnectedPair {
  platform::SocketHandle socket = platform::kInvalidSocket;
  int peer = -1;

  bool Open(PlainListener& listener, platform::PortHandle port, uintptr_t key) {
    socket = platform::WSASocket();
    if (socket == platform::kInvalidSocket) return false;
    sockaddr_in address = Loopback(listener.port());
    if (platform::WSAConnect(socket, address) != 0 && platform::LastError() != platform::kWsaEwouldblock) return false;
    peer = listener.Accept();
    if (peer < 0 || !WaitFor(platform::NativeDescriptor(socket), POLLOUT)) return false;
    return platform::CreateIoCompletionPort(socket, port, key, 1) == port;
  }

  void Close() {
    if (socket != platform::kInvalidSocket) platform::closesocket(socket);
    if (peer >= 0) ::close(peer);
    socket = platform::kInvalidSocket;
    peer = -1;
  }
};

struct Dequeued {
  bool ok = false;
  uint32_t bytes = 0;
  uintptr_t key = 0;
  platform::Overlapped* overlapped = nullptr;
  uint32_t error = 0;
};

inline Dequeued Dequeue(platform::PortHandle port, uint32_t timeoutMs = kPatienceMs) {
  Dequeued d;
  d.ok = platform::GetQueuedCompletionStatus(port, d.bytes, d.key, d.overlapped, timeoutMs);
  if (!d.ok) d.error = platform::LastError();
  return d;
}

// Polls cond for up to kPatienceMs.
template <class Cond>
bool Eventually(Cond cond) {
  return testsupport::WaitUntil(cond, std::chrono::milliseconds(kPatienceMs));
}

}  // namespace looptest
