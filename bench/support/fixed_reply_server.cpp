/*
 * Serves a canned reply to loopback HTTP clients from one background thread. The constructor binds
 * an ephemeral loopback port, registers the listener and an eventfd with epoll, and starts Loop.
 * Loop accepts connections, reads them, answers them and closes them, keeping each connection's
 * unparsed input and unsent output in a map that only this thread touches. The destructor signals
 * the eventfd and joins the thread before closing any descriptor, so the thread never sees a
 * closed one.
 */
#include "fixed_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unordered_map>

namespace {
// Bytes read that do not yet end a head, and reply bytes the socket has not taken yet.
struct Connection {
  std::string in;
  std::string out;
};
}  // namespace

FixedReplyServer::FixedReplyServer(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0, so the kernel picks a free port; getsockname below reads it back into port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 4096);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  epollFd_ = ::epoll_create1(0);
  stopFd_ = ::eventfd(0, EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listenFd_;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
  ev.data.fd = stopFd_;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &ev);
  thread_ = std::thread([this] { Loop(); });
}

FixedReplyServer::~FixedReplyServer() {
  uint64_t one = 1;
  (void)::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(listenFd_);
  ::close(epollFd_);
  ::close(stopFd_);
}

void FixedReplyServer::Loop() {
  std::unordered_map<int, Connection> connections;
  epoll_event events[256];
  char buf[65536];
  // The one-second timeout only bounds each wait; shutdown arrives through stopFd_.
  for (;;) {
    const int n = ::epoll_wait(epollFd_, events, 256, 1000);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stopFd_) {
        for (auto& [cfd, c] : connections) ::close(cfd);
        return;
      }
      if (fd == listenFd_) {
        for (;;) {
          const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK);
          if (c < 0) break;
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = c;
          ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c, &ev);
          connections[c];
        }
        continue;
      }
      Connection& c = connections[fd];
      bool closed = false;
      for (;;) {
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got > 0) {
          c.in.append(buf, static_cast<size_t>(got));
          continue;
        }
        closed = got == 0;
        break;
      }
      size_t at;
      // Each blank line ends one request head, so pipelined heads are answered in order: two heads
      // arriving in one read append reply_ twice and add 2 to the count.
      while ((at = c.in.find("\r\n\r\n")) != std::string::npos) {
        c.in.erase(0, at + 4);
        c.out += reply_;
        requests_.fetch_add(1, std::memory_order_relaxed);
      }
      // Sends until the socket refuses; whatever it does not take stays in out.
      while (!c.out.empty()) {
        const ssize_t sent = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        c.out.erase(0, static_cast<size_t>(sent));
      }
      // The close comes after the replies are queued and sent, so a client that sends a head and
      // then shuts down still gets the bytes the socket accepted.
      if (closed) {
        ::close(fd);
        connections.erase(fd);
      }
    }
  }
}
