/*
 * Starts test programs as child processes with their standard output and error on pipes, collects
 * that output by polling, and reaps each child to record how it ended. TSimServer wraps one child,
 * reads the port from its first line, and turns a bad end into an exception or a test failure.
 * Output only grows while a caller is inside FirstLine, WaitForOutput or Wait, since nothing reads
 * the pipes in the background. Once ended_ is set, the exit code and ending text no longer change,
 * and stopped_ keeps a TSimServer from being signalled twice.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not end the text with '\0', so its length n bounds the copy; on failure the
  // current folder "." is used.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipes out of programs started later; dup2 in the child yields
  // descriptors 1 and 2 without the flag, so the program still writes to them.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Built before the fork: the child of a threaded program may only make async-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // With the write ends closed above, the pipes report hang-up once the child's copies are closed
  // too.
  outFd_ = out[0];
  errFd_ = err[0];
}

TChildProcess::~TChildProcess() {
  // A child still running is killed, waiting at most 10 s, so no test leaves a process behind.
  if (!ended_) Stop(SIGKILL, 10);
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void TChildProcess::Drain(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // Zero or a failed poll means nothing arrived in time; at most 64 KiB is read per pipe per call.
  if (::poll(fds, 2, timeoutMs) <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP is taken too, so an ended child's pipe is still read; a read of 0 at end of file
    // appends nothing.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
  }
}

std::string TChildProcess::FirstLine(int seconds) {
  WaitForOutput("\n", seconds);
  const size_t eol = out_.find('\n');
  // A line is returned only once its '\n' has arrived; a partial line yields empty.
  return eol == std::string::npos ? std::string() : out_.substr(0, eol);
}

bool TChildProcess::WaitForOutput(const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    Drain(50);
    int status;
    // A child that ended without printing text is reaped here; one last Drain takes what was still
    // in the pipes, and the loop stops instead of waiting out the deadline.
    if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      Ended(status);
      Drain(0);
      break;
    }
  }
  return out_.find(text) != std::string::npos;
}

int TChildProcess::Wait(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ended_) {
    // Draining while waiting keeps a child that writes a lot from blocking on a full pipe.
    Drain(20);
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      Ended(status);
      break;
    }
    // Past the deadline the child is killed and reaped with a blocking waitpid; ended_ then ends
    // the loop with exit code -1.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ended_ = true;
      exitCode_ = -1;
      ending_ = "did not end within " + std::to_string(seconds) + " s and was killed";
    }
  }
  // What is still in the pipes.
  for (int i = 0; i < 50; ++i) {
    // Drains in 10 ms steps until a step adds nothing, at most 50 steps, to take output written
    // just before the end.
    const size_t before = out_.size() + err_.size();
    Drain(10);
    if (out_.size() + err_.size() == before) break;
  }
  return exitCode_;
}

void TChildProcess::Ended(int status) {
  ended_ = true;
  // exit(3) gives code 3 and "exited with code 3"; death by signal 11 gives -1 and "was killed by
  // signal 11 (...)".
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
    ending_ = "exited with code " + std::to_string(exitCode_);
  } else {
    exitCode_ = -1;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ending_ = "was killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
}

int TChildProcess::Stop(int signal, int seconds) {
  // A child that has already ended gets no signal; Wait then returns the stored code and drains
  // what is left.
  if (!ended_) ::kill(pid_, signal);
  return Wait(seconds);
}

namespace {
// args with the options a test run needs put first, where args do not give them.
std::vector<std::string> WithTestDefaults(std::vector<std::string> args) {
  const auto given = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  std::vector<std::string> lead;
  // Only missing options are added, in front: {"--processes", "2"} becomes --port 0 --report-every
  // 0 --processes 2.
  if (!given("--port")) lead.insert(lead.end(), {"--port", "0"});
  if (!given("--report-every")) lead.insert(lead.end(), {"--report-every", "0"});
  args.insert(args.begin(), lead.begin(), lead.end());
  return args;
}
}  // namespace

TSimServer::TSimServer(std::vector<std::string> args, const std::string& program)
    : process_(program, WithTestDefaults(std::move(args))) {
  // process_ is fully built here, so when this throws, its destructor still kills the child.
  port_ = process_.FirstLine();
  if (port_.empty()) throw std::runtime_error("vanehub-sim did not start: " + process_.Err());
}

TSimServer::~TSimServer() {
  if (stopped_) return;  // judged by Summary
  // ADD_FAILURE records the bad end without throwing, and the test goes on.
  const std::string problem = StopAndJudge();
  if (!problem.empty()) ADD_FAILURE() << problem;
}

uint16_t TSimServer::PortNumber() const { return static_cast<uint16_t>(std::stoul(port_)); }

std::string TSimServer::StopAndJudge() {
  if (!stopped_) {
    // Stop kills the server if it has not ended within 20 s after SIGINT, and Judge then reports
    // that.
    process_.Stop(SIGINT);
    stopped_ = true;
  }
  return Judge("when asked to stop");
}

std::string TSimServer::Judge(const std::string& when) const {
  // Only exit code 0 is clean; any other end comes back with the error output attached.
  if (process_.EndedCleanly()) return "";
  return "vanehub-sim " + process_.Ending() + " " + when + "; its error output:\n" + process_.Err();
}

TJson TSimServer::Summary() {
  const std::string problem = StopAndJudge();
  if (!problem.empty()) throw std::runtime_error(problem);
  return ParsedSummary();
}

TJson TSimServer::SummaryAtItsEnd(int seconds) {
  if (!stopped_) {
    // No signal is sent: a server still running at the deadline is killed and judged as a bad end.
    process_.Wait(seconds);
    stopped_ = true;
  }
  const std::string problem = Judge("at the end of its run");
  if (!problem.empty()) throw std::runtime_error(problem);
  return ParsedSummary();
}

TJson TSimServer::ParsedSummary() const {
  const std::string& out = process_.Out();
  // The summary is the text after the last "\n{"; a summary on the very first line, with no
  // newline before it, is not found.
  const size_t start = out.rfind("\n{");
  if (start == std::string::npos) throw std::runtime_error("no summary in: " + out + process_.Err());
  return ParseJson(out.substr(start + 1));
}
