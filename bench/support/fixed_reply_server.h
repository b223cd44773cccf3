// A minimal loopback HTTP peer for benchmarks: every request head it reads (ended by a
// blank line, no body) is answered with the same short response. One epoll thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class FixedReplyServer {
public:
  explicit FixedReplyServer(std::string reply);
  ~FixedReplyServer();
  uint16_t Port() const { return port_; }
  uint64_t Requests() const { return requests_.load(std::memory_order_relaxed); }

private:
  void Loop();
  std::string reply_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint64_t> requests_{0};
  std::thread thread_;
};
