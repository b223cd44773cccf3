// A small HTTP server on 127.0.0.1 for the window tests: on each connection it answers the
// first request with one info. The second gets "OK" and the connection is closed, so a
// client of the registration dialogue gets an info, acknowledges it, gets "OK" and is gone,
// and the ramp-up has a client to replace; or, when holding, the second is never answered
// and the client stays connected. It stops when destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace guitest {

class TFixedReplyServer {
public:
  // The body of each connection's first reply.
  static constexpr const char* kInfoBody = "ID=12,Info=Alarm";

  enum class TAfterInfo { OkAndClose, Hold };

  explicit TFixedReplyServer(TAfterInfo afterInfo = TAfterInfo::OkAndClose);
  ~TFixedReplyServer();
  TFixedReplyServer(const TFixedReplyServer&) = delete;
  TFixedReplyServer& operator=(const TFixedReplyServer&) = delete;

  uint16_t Port() const { return port_; }
  int64_t Requests() const { return requests_.load(); }
  // Connections accepted and not yet closed by either side.
  int64_t OpenConnections() const { return open_.load(); }

private:
  void Serve();

  const TAfterInfo afterInfo_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> requests_{0};
  std::atomic<int64_t> open_{0};
  std::thread thread_;
};

}  // namespace guitest
