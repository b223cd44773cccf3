// Programs the tests start: the simulated server and loadwright itself, found beside the
// test program. Every child is bounded: it is killed when the test lets go of it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/JsonRead.h"

// The folder of the running test program (build/bin), where the programs are built.
std::string ProgramFolder();
// The load tester in that folder.
inline std::string Loadwright() { return ProgramFolder() + "/loadwright"; }

class TChildProcess {
public:
  // Starts program (a path) with args; its standard output and error are collected.
  TChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The first line of standard output, waiting up to seconds; empty when none came.
  std::string FirstLine(int seconds = 10);
  // Waits up to seconds for text to appear on standard output; false when it did not.
  bool WaitForOutput(const std::string& text, int seconds = 10);
  // Sends signal (SIGINT by default) and waits up to seconds for the end; then kills.
  // Returns the exit code, or -1 when it had to be killed.
  int Stop(int signal, int seconds = 20);
  // Waits up to seconds for the child to end by itself; kills it after that.
  int Wait(int seconds = 60);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }
  // How the child ended, in words ("exited with code 3", "was killed by signal 11
  // (Segmentation fault)", "did not end within 20 s and was killed"); empty while it runs.
  const std::string& Ending() const { return ending_; }
  // It ended by itself with exit code 0 (a crash or a sanitizer's report does not).
  bool EndedCleanly() const { return ended_ && exitCode_ == 0; }
  pid_t Pid() const { return pid_; }

private:
  void Drain(int timeoutMs);
  void Ended(int status);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  int exitCode_ = -1;
  bool ended_ = false;
  std::string ending_;
  std::string out_, err_;
};

// The simulated server on a free loopback port. How it ended is part of every test that
// starts it: a server that crashed or exited non-zero (a sanitizer's report included) fails
// the test, also when the test never asked for the summary.
class TSimServer {
public:
  // Starts vanehub-sim with args and reads the port; unless args say otherwise, it listens
  // on a free port (--port 0) and prints no report lines (--report-every 0). program stands
  // in for vanehub-sim only in the harness's own tests.
  explicit TSimServer(std::vector<std::string> args, const std::string& program = ProgramFolder() + "/vanehub-sim");
  // Stops it (if still running) and checks how it ended: a test failure when badly.
  ~TSimServer();
  TSimServer(const TSimServer&) = delete;
  TSimServer& operator=(const TSimServer&) = delete;
  // Stops it (if still running) and parses the JSON summary it printed last. Raises when it
  // ended badly, even with a summary printed.
  TJson Summary();
  // Waits up to seconds for it to end by itself (its --duration), then judges it and parses
  // its summary like Summary.
  TJson SummaryAtItsEnd(int seconds = 20);
  const std::string& Port() const { return port_; }
  uint16_t PortNumber() const;
  const TChildProcess& Process() const { return process_; }

private:
  // Stops it with SIGINT (once); what was wrong with its end, or empty for a clean one.
  std::string StopAndJudge();
  // What was wrong with its end (when says at what moment), or empty for a clean one; the
  // summary it printed last.
  std::string Judge(const std::string& when) const;
  TJson ParsedSummary() const;

  TChildProcess process_;
  std::string port_;
  bool stopped_ = false;
};
