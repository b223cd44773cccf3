/*
 * Implements the plain-socket HTTP client. The constructor connects over IPv4 TCP, Send writes
 * every byte, and Read cuts one response at a time out of buffer_. buffer_ carries bytes across
 * calls, so bytes past one response wait for the next Read or are handed out first by
 * ReadUntilClosed.
 */
#include "PlainClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// A failed connect leaves fd_ at -1. Connected then reports false, and every later call returns at
// once.
PlainClient::PlainClient(const std::string& address, uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PlainClient::~PlainClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Send stops quietly on the first error or zero-byte send. MSG_NOSIGNAL makes a closed peer give
// an error instead of SIGPIPE.
void PlainClient::Send(const std::string& text) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// A response is complete once "\r\n\r\n" is found and Content-Length more bytes follow it; with no
// such header the length is 0. For example, a blank line at index 36 with Content-Length: 5 needs
// 45 bytes buffered. The 50 ms poll lets the deadline be checked between waits.
HttpReply PlainClient::Read(int seconds) {
  HttpReply reply;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const size_t end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = buffer_.substr(0, end + 4);
      size_t length = 0;
      const size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      if (buffer_.size() >= end + 4 + length) {
        reply.complete = true;
        reply.head = head;
        reply.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return reply;
      }
    }
    if (fd_ < 0 || Clock::now() >= deadline) return reply;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // On close or error, the unparsed bytes come back as head with complete still false.
    if (n <= 0) {
      reply.head = buffer_;
      return reply;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string PlainClient::ReadUntilClosed(int& errorNumber, int seconds) {
  errorNumber = 0;
  // Bytes left over from Read are moved out first, so they lead the result instead of being lost.
  std::string out = std::move(buffer_);
  buffer_.clear();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (fd_ >= 0 && Clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      errorNumber = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
