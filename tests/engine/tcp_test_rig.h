// A small rig for engine tests over real loopback sockets: the engine's components wired as
// the driver wires them, a plain listening socket the test drives as the peer, and a
// recorder of every event with waits that give up after a generous limit.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"
#include "support/WaitUntil.h"

using testsupport::WaitUntil;

// One event as a handler saw it.
struct SeenEvent {
  std::string kind;  // "write", "close", "error", "closeError", "clientClose", "line", "header", "timeout"
  IDnChannel* channel = nullptr;
  void* key = nullptr;
  uint32_t size = 0;
  uint32_t error = 0;
  std::string text;
  bool eol = false;
  std::string readAhead;  // the channel's read-ahead as the handler found it
  uint64_t received = 0;  // the channel's LastReceiveMicros as the handler found it
  std::thread::id thread = std::this_thread::get_id();  // where the handler ran
};

class EventLog {
public:
  void Add(SeenEvent e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  // Waits until at least n events of the kind (any kind when empty) were seen.
  bool WaitCount(size_t n, const std::string& kind = "", int seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return CountLocked(kind) >= n; });
  }
  size_t Count(const std::string& kind = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(kind);
  }
  std::vector<SeenEvent> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<SeenEvent> Of(const std::string& kind) {
    std::vector<SeenEvent> out;
    for (auto& e : All())
      if (e.kind == kind) out.push_back(e);
    return out;
  }

private:
  size_t CountLocked(const std::string& kind) const {
    size_t n = 0;
    for (auto& e : events_) n += kind.empty() || e.kind == kind;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SeenEvent> events_;
};

class TcpEngineRig : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A channel connected to a fresh peer socket, registered with the reactor.
  TDnPtr<IDnChannel> Connect(int& peerFd);
  // The same, not yet registered.
  TDnPtr<IDnChannel> ConnectUnregistered(int& peerFd);
  TDnTcpChannel* Object(IDnChannel* channel);

  // Plain-socket peer helpers.
  static void PeerSend(int fd, const std::string& data);
  static std::string PeerReceive(int fd, size_t bytes, int seconds = 10);
  // Reads until the engine's side closes; returns what arrived.
  static std::string PeerReceiveUntilClosed(int fd, int seconds = 10);

  TDnCallbackLogger logger;
  TDnThreadExecutor executor;
  TDnTcpReactor reactor;
  TDnTcpRequestor tcp;
  TDnHttpRequestor http;
  EventLog log;
  std::vector<std::string> logLines;
  std::mutex logLinesMutex;
  int listenFd = -1;
  uint16_t listenPort = 0;
};
