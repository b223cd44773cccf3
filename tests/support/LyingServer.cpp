/*
 * Runs a misbehaving loopback server: the constructor binds an ephemeral port, listens and starts
 * one thread in Serve, which polls the listener and each open connection and reacts to arriving
 * bytes according to the mode. The destructor sets stop_ and joins, so the loop ends within one
 * poll interval, then closes the listener. requests_ counts header blocks ended by a blank line.
 */
#include "support/LyingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace testsupport {

std::string HttpAnswer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TLyingServer::TLyingServer(TMode mode, std::string answer) : mode_(mode), answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, mode_ == TMode::NeverAccept ? 0 : 512) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("bind/listen");
  port_ = ntohs(address.sin_port);
  // Started last, once listener_ and port_ are set, since Serve reads them from the other thread.
  thread_ = std::thread([this] { Serve(); });
}

TLyingServer::~TLyingServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void TLyingServer::Serve() {
  struct TConnection {
    int fd;
    std::string pending;  // what has come of the current request
  };
  std::vector<TConnection> connections;
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({listener_, static_cast<short>(mode_ == TMode::NeverAccept ? 0 : POLLIN), 0});
    for (const TConnection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    // The 20 ms timeout lets the loop notice stop_ even when no traffic arrives.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      // The listener is non-blocking, so accepting until accept4 fails drains every queued
      // connection in one pass.
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) connections.push_back({fd, {}});
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // fds[i] pairs with connections[i - 1] because the listener holds slot 0; closed connections
      // are only marked -1 and removed after the loop, which keeps this pairing valid.
      TConnection& c = connections[i - 1];
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      if (mode_ == TMode::CloseOnBytes) {
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      if (mode_ == TMode::AnswerBytes) (void)::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      c.pending.append(buffer, static_cast<size_t>(n));
      // One chunk may hold several requests or part of one; each complete header block is counted
      // and dropped, and any remainder waits in pending.
      for (size_t end; (end = c.pending.find("\r\n\r\n")) != std::string::npos;) {
        c.pending.erase(0, end + 4);
        ++requests_;
        // Small answers fit the socket buffer: one send is the whole of it.
        if (mode_ == TMode::Answer) (void)::send(c.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    }
    std::erase_if(connections, [](const TConnection& c) { return c.fd < 0; });
  }
  for (const TConnection& c : connections) ::close(c.fd);
}

}  // namespace testsupport
