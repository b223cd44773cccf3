// The built vanehub-sim run as a child process for end-to-end tests, and a plain-socket
// client that speaks to it. Every wait gives up after a generous limit.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimProcess {
public:
  // Starts build*/bin/vanehub-sim (beside this test program) with args and reads the port
  // from its first line; Port() is 0 when that failed. program stands in for vanehub-sim only
  // in the harness's own tests.
  explicit SimProcess(const std::vector<std::string>& args, const std::string& program = "");
  // A child still running is asked to stop; a bad end (a crash, a non-zero exit, a
  // sanitizer's report) fails the test even when the test never waited for the exit.
  ~SimProcess();

  uint16_t Port() const { return port_; }
  // Asks it to stop (SIGINT).
  void Interrupt();
  // Waits for the exit; the exit code (128 + the signal when a signal ended it), or -1 when
  // it did not end within the limit (it is then killed).
  int WaitExit(int seconds = 20);
  // How it ended, in words, for failure messages; empty while it runs.
  std::string Ending() const { return ending_; }
  // Everything it printed so far.
  std::string Output();
  // The last line that starts with "{".
  std::string Summary();

private:
  void ReadOutput();
  pid_t pid_ = -1;
  int outFd_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  bool exited_ = false;
  std::string ending_;
};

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

// Extracts a whole number field from the flat summary ("name":value, first occurrence).
int64_t SummaryNumber(const std::string& summary, const std::string& name);
