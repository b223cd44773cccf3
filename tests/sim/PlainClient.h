// A plain-socket client that speaks HTTP to the simulated server in the sim's end-to-end
// tests (the server itself is started by tests/support/ChildProcess.h). Every wait gives up
// after a generous limit.
#pragma once
#include <cstdint>
#include <string>

struct HttpReply {
  bool complete = false;  // a head and the whole announced body arrived
  std::string head;
  std::string body;
};

class PlainClient {
public:
  PlainClient(const std::string& address, uint16_t port);
  ~PlainClient();
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& text);
  // Reads one response; incomplete when the server closed or the limit passed first.
  HttpReply Read(int seconds = 10);
  // Bytes that arrived until the server closed or the limit passed; errorNumber gets the
  // error that ended the read (0 for an orderly close or the limit).
  std::string ReadUntilClosed(int& errorNumber, int seconds = 10);

private:
  int fd_ = -1;
  std::string buffer_;
};
