/*
 * Runs the simulator as a child process whose standard output comes back through a pipe. The
 * constructor forks and execs it, starts a reader thread that appends output to output_ under
 * mutex_, and waits up to 10 s for the first line, which it parses as the port. The destructor
 * sends SIGINT, waits for the exit, kills the child if it hangs, and records a test failure for
 * any non-zero ending. ending_ holds the description of how the child ended, for those messages.
 */
#include "SimProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

namespace {
// readlink does not add a terminator, so its returned length builds the string. The program is
// looked for beside the running test binary. If readlink fails, the path is empty, rfind gives
// npos, npos + 1 wraps to 0, and the bare name "vanehub-sim" is returned.
std::string ProgramPath() {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  return path.substr(0, path.rfind('/') + 1) + "vanehub-sim";
}

using Clock = std::chrono::steady_clock;
}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& standIn) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program; only the dup2 copy on descriptor 1
  // survives exec. If the pipe cannot be made, nothing is forked.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const std::string program = standIn.empty() ? ProgramPath() : standIn;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by all, so all must stay alive until execv.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  // In the child, a failed execv ends with status 127, which WaitExit later reports as that code.
  if (pid_ == 0) {
    ::dup2(pipeFds[1], 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent closes its write end so that the reader sees end of file once the child closes its
  // output.
  outFd_ = pipeFds[0];
  // Even when fork fails, outFd_ is already set, so the destructor still closes the read end.
  if (pid_ < 0) return;
  reader_ = std::thread([this] { ReadOutput(); });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The wait ends on the first full line, on the reader reaching end of output, or after 10 s. In
  // the last two cases port_ is not assigned here.
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t eol = output_.find('\n');
      if (eol != std::string::npos) {
        // strtoul stops at the first non-digit, so a first line "43117 ready" gives 43117, and a
        // line with no leading digits gives 0.
        port_ = static_cast<uint16_t>(std::strtoul(output_.substr(0, eol).c_str(), nullptr, 10));
        return;
      }
      if (exited_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A code of -1 means the child did not end in time, so SIGKILL and a blocking waitpid reap it.
// Every non-zero code, including -1 and 128 plus a signal, adds a failure showing ending_ and the
// output.
SimProcess::~SimProcess() {
  if (pid_ > 0) {
    Interrupt();
    const int code = WaitExit();
    if (code == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (code != 0) ADD_FAILURE() << "vanehub-sim " << ending_ << " when asked to stop:\n" << Output();
  }
  // The reader ends when the pipe's write side closes, so it is joined only after the child is
  // gone.
  if (reader_.joinable()) reader_.join();
  if (outFd_ >= 0) ::close(outFd_);
}

// exited_ means the pipe hit end of file or a read error, not that the child's exit status has
// been collected.
void SimProcess::ReadOutput() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(outFd_, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buf, static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  exited_ = true;
}

void SimProcess::Interrupt() {
  if (pid_ > 0) ::kill(pid_, SIGINT);
}

// Polls waitpid with WNOHANG every 10 ms. On success pid_ becomes -1, so a later call returns -1
// and the destructor does not signal again. A child killed by a signal returns 128 plus that
// signal, e.g. SIGKILL gives 137.
int SimProcess::WaitExit(int seconds) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      if (WIFEXITED(status)) {
        ending_ = "exited with code " + std::to_string(WEXITSTATUS(status));
        return WEXITSTATUS(status);
      }
      ending_ = "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
      return 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) {
      ending_ = "did not end within " + std::to_string(seconds) + " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string SimProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// Scans every line and keeps the last one that starts with '{'; the result is empty if there is
// none. For output "5000\nready\n{\"a\":1}\n" it returns {"a":1}.
std::string SimProcess::Summary() {
  const std::string out = Output();
  std::string last;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    if (out[pos] == '{') last = out.substr(pos, eol - pos);
    pos = eol + 1;
  }
  return last;
}

PlainClient::PlainClient(const std::string& address, uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PlainClient::~PlainClient() {
  if (fd_ >= 0) ::close(fd_);
}

void PlainClient::Send(const std::string& text) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

HttpReply PlainClient::Read(int seconds) {
  HttpReply reply;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const size_t end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = buffer_.substr(0, end + 4);
      size_t length = 0;
      const size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
      if (buffer_.size() >= end + 4 + length) {
        reply.complete = true;
        reply.head = head;
        reply.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return reply;
      }
    }
    if (fd_ < 0 || Clock::now() >= deadline) return reply;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      reply.head = buffer_;
      return reply;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string PlainClient::ReadUntilClosed(int& errorNumber, int seconds) {
  errorNumber = 0;
  std::string out = std::move(buffer_);
  buffer_.clear();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (fd_ >= 0 && Clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      errorNumber = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Looks for "\"name\":" and reads the signed integer after it. The result is -1 when the key is
// absent and 0 when no digits follow. For {"sent":12} and the name "sent" it returns 12.
int64_t SummaryNumber(const std::string& summary, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = summary.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(summary.c_str() + at + key.size(), nullptr, 10);
}
