// A server on 127.0.0.1 that fails in one chosen way, for tests of what the load driver
// reports when the server is not healthy: it answers every request with one fixed text (an
// error status, a success with junk, no HTTP at all), reads and never answers, or never
// even accepts. It serves from one thread until destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testsupport {

class TLyingServer {
public:
  enum class TMode {
    Answer,       // every request gets the fixed answer; the connection stays open
    Silent,       // requests are read and never answered
    NeverAccept,  // listens with the smallest backlog and never accepts
    AnswerBytes,  // whatever arrives gets the fixed answer at once, request or not (a plain
                  // server answering a TLS hello)
    CloseOnBytes, // a connection is closed as soon as anything arrives (a server giving up
                  // in the middle of a TLS handshake)
  };

  explicit TLyingServer(TMode mode, std::string answer = std::string());
  ~TLyingServer();
  TLyingServer(const TLyingServer&) = delete;
  TLyingServer& operator=(const TLyingServer&) = delete;

  uint16_t Port() const { return port_; }
  // Requests read so far (a request ends with an empty line).
  int64_t Requests() const { return requests_.load(); }

private:
  void Serve();

  const TMode mode_;
  const std::string answer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> requests_{0};
  std::thread thread_;
};

// "HTTP/1.1 <status>\r\nContent-Length: <n>\r\n\r\n<body>".
std::string HttpAnswer(const std::string& status, const std::string& body);

}  // namespace testsupport
