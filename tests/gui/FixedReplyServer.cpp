/*
 * Runs a loopback HTTP server for the window tests. The constructor binds to a port the kernel
 * chooses, reads that port back and starts a thread that runs Serve until the destructor sets
 * stop_ and joins it. Serve polls the listener and every open connection and collects each
 * connection's bytes until an empty line ends a request. It answers a connection's first request
 * with the info body. After that, afterInfo_ decides whether the second request gets "OK" and a
 * close, or whether later requests go unanswered. open_ and requests_ are atomics, so tests can
 * read them from their own thread.
 */
#include "FixedReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace guitest {
namespace {

// The poll timeout, which bounds how long the destructor waits for the loop to see stop_.
constexpr int kPollStepMs = 20;
// More clients than any test asks for; the rest wait in the backlog.
constexpr size_t kMaxClients = 256;

struct TConnection {
  std::string pending;  // bytes of a request not yet complete
  int answered = 0;
};

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client is gone; its close comes with the next poll
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

TFixedReplyServer::TFixedReplyServer(TAfterInfo afterInfo) : afterInfo_(afterInfo) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // address is zero-initialised, so sin_port is 0 and bind takes any free port; getsockname then
  // writes the chosen port back into address.
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TFixedReplyServer::~TFixedReplyServer() {
  stop_.store(true);
  thread_.join();
  ::close(listener_);
}

void TFixedReplyServer::Serve() {
  std::map<int, TConnection> connections;
  while (!stop_.load()) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const auto& [fd, connection] : connections) watched.push_back({fd, POLLIN, 0});
    open_.store(static_cast<int64_t>(connections.size()));
    // On a timeout or poll error the loop starts over, so stop_ is checked again at least every
    // kPollStepMs.
    if (::poll(watched.data(), watched.size(), kPollStepMs) <= 0) continue;

    if ((watched[0].revents & POLLIN) != 0 && connections.size() < kMaxClients) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections.emplace(fd, TConnection{});
    }
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      TConnection& connection = connections[fd];
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative value an error; either way the socket is closed and
      // dropped, and open_ drops on the next pass.
      if (n <= 0) {
        ::close(fd);
        connections.erase(fd);
        continue;
      }
      connection.pending.append(buffer, static_cast<size_t>(n));
      // The driver's requests are headers only; each empty line ends one.
      bool done = false;
      // One read may hold several requests; for example, two header blocks in one buffer are
      // answered with the info and then "OK". Once done is set, whatever remains in pending is
      // discarded with the connection.
      for (size_t end; !done && (end = connection.pending.find("\r\n\r\n")) != std::string::npos;) {
        connection.pending.erase(0, end + 4);
        requests_.fetch_add(1);
        // In Hold mode the second and later requests are still counted in requests_ but get no
        // reply.
        if (connection.answered++ == 0) {
          SendAll(fd, Reply(kInfoBody));
        } else if (afterInfo_ == TAfterInfo::OkAndClose) {
          SendAll(fd, Reply("OK"));
          done = true;
        }
      }
      if (done) {
        ::close(fd);
        connections.erase(fd);
      }
    }
  }
  // Client sockets still open at stop are closed here; the destructor closes the listener after
  // the join.
  for (const auto& [fd, connection] : connections) ::close(fd);
}

}  // namespace guitest
