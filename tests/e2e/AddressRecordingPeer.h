// A peer for the tests of where clients connect from and to: it accepts on loopback
// addresses, notes each peer's address and holds the connection without a reply.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sockets.h"

// Accepts every connection on its loopback addresses (127.0.0.1 unless told; all on one
// port), notes the peer's address and holds it without a reply, until told to drop some.
class TAddressRecordingPeer {
public:
  explicit TAddressRecordingPeer(const std::vector<std::string>& addresses = {"127.0.0.1"}) {
    // The first address picks the port; a port the others cannot have is tried again.
    for (int attempt = 0; attempt < 20 && fds_.size() != addresses.size(); ++attempt) {
      for (int fd : fds_) ::close(fd);
      fds_.clear();
      port_ = 0;
      for (const std::string& text : addresses) {
        platform::SocketAddress address;
        if (!platform::ParseNumericAddress(text, address)) break;
        address.SetPort(port_);
        const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (address.IsV6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        socklen_t length = platform::SocketAddress::Capacity();
        if (::bind(fd, address.Raw(), address.Length()) != 0 || ::listen(fd, 64) != 0 ||
            ::getsockname(fd, address.Raw(), &length) != 0) {
          ::close(fd);
          break;
        }
        port_ = address.Port();
        fds_.push_back(fd);
      }
    }
    if (fds_.size() != addresses.size()) ADD_FAILURE() << "cannot listen";
    thread_ = std::thread([this] { Accept(); });
  }
  ~TAddressRecordingPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    for (int fd : fds_) ::close(fd);
  }

  std::string Port() const { return std::to_string(port_); }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.size();
  }
  // How many connections came from each address.
  std::map<std::string, int> ByAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, int> counts;
    for (const std::string& p : peers_) ++counts[p];
    return counts;
  }
  // Closes the first n connections held, so the client's driver loses them.
  void DropFirst(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n && i < held_.size(); ++i) ::close(std::exchange(held_[i], -1));
  }

private:
  void Accept() {
    std::vector<pollfd> polled;
    for (int fd : fds_) polled.push_back(pollfd{fd, POLLIN, 0});
    while (!stop_) {
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (const pollfd& p : polled) {
        if ((p.revents & POLLIN) == 0) continue;
        platform::SocketAddress peer;
        socklen_t length = platform::SocketAddress::Capacity();
        const int c = ::accept4(p.fd, peer.Raw(), &length, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(c);
        peers_.push_back(platform::AddressText(peer));
      }
    }
  }

  std::vector<int> fds_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> held_;
  std::vector<std::string> peers_;
  std::thread thread_;
};
