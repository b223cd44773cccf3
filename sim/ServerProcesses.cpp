/*
 * Starts and tends the extra server processes of a multi-process run. Start makes a temporary
 * folder, runs this program again once per copy with arguments built by CopyArguments, and waits
 * on each copy's standard output pipe until the copy prints the shared port. Each Copy record in
 * copies_ holds a pid, a pipe end and a summary path. TakeEndings polls the copies without
 * blocking to report the ones that ended on their own, and StopAll signals and reaps the rest;
 * Reap is the one place a copy is marked ended and its pipe closed, so later polls skip it.
 * Summaries reads the JSON files the copies wrote, and the destructor removes them once everything
 * is stopped.
 */
#include "sim/ServerProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// A copy that has not printed its port by then is taken as failed.
constexpr auto kStartWait = std::chrono::seconds(20);
// How long a stop waits for the copies before killing them; closing tens of thousands of
// connections takes a moment.
constexpr auto kStopWait = std::chrono::seconds(15);

// The options the copies get their own value of, and whether each takes a value.
bool IsOwnOption(const std::string& arg, bool& takesValue) {
  // Both the separate form ("--port 80") and the joined form ("--port=80") are recognised; an
  // argument that only starts with a name, such as "--portal", matches neither.
  for (const char* name : {"--port", "--processes", "--duration", "--report-every", "--json"}) {
    const std::string n = name;
    if (arg == n) {
      // The value is the following argument, which the caller skips too.
      takesValue = true;
      return true;
    }
    // rfind at position 0 only tests for a prefix: "--json=out.json" matches with its value inside
    // it, so nothing more is skipped.
    if (arg.rfind(n + "=", 0) == 0) {
      takesValue = false;
      return true;
    }
  }
  return false;
}

std::string EndingText(int status) {
  // Turns a waitpid status into text for the early-ending line: a copy killed by SIGKILL gives
  // "signal 9".
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Reads one line from fd within the wait; false at its end or when the wait passed.
bool ReadLine(int fd, std::chrono::steady_clock::time_point until, std::string& line) {
  line.clear();
  for (;;) {
    // The remaining time is computed again before each byte, so one deadline bounds the whole line
    // however many reads it takes.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // poll waits at most the remaining milliseconds; an interruption by a signal restarts the loop
    // with a fresh remainder.
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    // One byte per read, so no byte past the newline is taken from the pipe.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file: the copy closed its output or exited before writing a full line.
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

}  // namespace

// Example: args {"--processes", "4", "-v"} with port 9000 and path P give {"-v", "--port", "9000",
// "--reuse-port", "--report-every", "0", "--json", P}.
std::vector<std::string> CopyArguments(const std::vector<std::string>& args, uint16_t port,
                                       const std::string& summaryPath) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    bool takesValue = false;
    if (IsOwnOption(args[i], takesValue)) {
      // A separate-form option that is last on the line moves i past the end, which simply ends
      // the loop.
      if (takesValue) ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  // The own options go last with the values every copy shares: the given port, port reuse so each
  // copy can bind it alongside the first process, no periodic reports, and its own summary file.
  for (const std::string& a : {std::string("--port"), std::to_string(port), std::string("--reuse-port"),
                               std::string("--report-every"), std::string("0"), std::string("--json"), summaryPath})
    out.push_back(a);
  return out;
}

ServerProcesses::~ServerProcesses() {
  StopAll();
  // Summary files are removed only after StopAll, so no copy is still writing one; rmdir then
  // succeeds only if the folder is empty.
  for (const Copy& c : copies_) std::remove(c.summaryPath.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

void ServerProcesses::Start(const std::vector<std::string>& args, uint16_t port, int count) {
  // mkdtemp replaces the trailing X characters in place, which is why the template is a writable
  // array.
  char folder[] = "/tmp/vanehub-sim-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error(std::string("cannot make a folder for the summaries: ") + std::strerror(errno));
  folder_ = folder;
  char self[4096];
  // The program's own path, read one byte short of the buffer so the terminator fits; every copy
  // is started from this exact file.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) throw std::runtime_error("cannot find this program to start the other processes");
  self[length] = '\0';
  // Kept so the child can tell whether its parent died before the death signal was set.
  const pid_t parent = ::getpid();
  // One deadline for all copies together: with a count of 4, the fourth copy gets only what is
  // left of the 20 seconds after the first three.
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  for (int i = 0; i < count; ++i) {
    Copy copy;
    // Copies are numbered from 2, the first process being 1: i = 0 writes process-2.json.
    copy.summaryPath = folder_ + "/process-" + std::to_string(i + 2) + ".json";
    std::vector<std::string> copyArgs = CopyArguments(args, port, copy.summaryPath);
    copyArgs.insert(copyArgs.begin(), self);
    // Made before the fork: between fork and exec only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    // These pointers point into copyArgs, which stays alive across the fork; the child passes them
    // to execv as its argv.
    for (std::string& a : copyArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    // O_CLOEXEC keeps each pipe from leaking through exec into later copies; dup2 onto standard
    // output makes a descriptor without that flag, so the copy's own output survives its exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      StopAll();
      throw std::runtime_error(std::string("cannot start process ") + std::to_string(i + 2) + ": " + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its own process group: a Ctrl-C reaches the first process only, which stops the
      // others and adds their summaries up. A parent that dies without that takes it along.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died between fork and prctl, the death signal would never come; a changed
      // parent pid shows this happened, so the child quits.
      if (::getppid() != parent) ::_exit(1);
      ::dup2(pipeEnds[1], STDOUT_FILENO);
      ::execv(self, argv.data());
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The write end is already closed whether fork worked or not; the parent keeps only the read
    // end, so when a copy exits, reading its pipe gives end of file.
    if (pid < 0) {
      ::close(pipeEnds[0]);
      StopAll();
      throw std::runtime_error(std::string("cannot start process ") + std::to_string(i + 2) + ": " + std::strerror(errno));
    }
    copy.pid = pid;
    copy.output = pipeEnds[0];
    // Recorded before the wait, so the StopAll of a failed wait also stops and reaps this copy.
    copies_.push_back(copy);
    std::string line;
    // The copy's first output line must be exactly the port number; any other line, an end of file
    // or a timeout counts as a failed start.
    if (!ReadLine(copy.output, until, line) || line != std::to_string(port)) {
      StopAll();
      throw std::runtime_error("process " + std::to_string(i + 2) + " did not start listening on port " +
                               std::to_string(port));
    }
  }
}

void ServerProcesses::Reap(Copy& copy, int status, bool early, std::vector<std::string>* lines) {
  copy.ended = true;
  // std::exchange leaves -1 behind, so a second Reap of the same copy cannot close the descriptor
  // twice.
  if (copy.output >= 0) ::close(std::exchange(copy.output, -1));
  // The process number is the copy's position in copies_ plus 2, matching the summary file names,
  // so copy must be an element of copies_.
  if (early && lines)
    lines->push_back("process " + std::to_string(&copy - copies_.data() + 2) + " (pid " + std::to_string(copy.pid) +
                     ") ended early: " + EndingText(status) + "; the others go on");
}

std::vector<std::string> ServerProcesses::TakeEndings() {
  std::vector<std::string> lines;
  for (Copy& c : copies_) {
    if (c.ended) continue;
    int status = 0;
    // WNOHANG returns at once; only a result equal to the pid means the copy has ended, while 0
    // means it still runs.
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) Reap(c, status, true, &lines);
  }
  return lines;
}

void ServerProcesses::StopAll() {
  // SIGTERM goes to every copy first, so they all wind down in parallel during the one shared
  // wait.
  for (Copy& c : copies_)
    if (!c.ended) ::kill(c.pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  for (;;) {
    bool running = false;
    for (Copy& c : copies_) {
      if (c.ended) continue;
      int status = 0;
      // Polled every 10 ms until all copies are reaped or 15 seconds have passed.
      if (::waitpid(c.pid, &status, WNOHANG) == c.pid)
        Reap(c, status, false, nullptr);
      else
        running = true;
    }
    if (!running) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever outlived the wait is killed and then waited for without WNOHANG, so every copy is
  // reaped before StopAll returns.
  for (Copy& c : copies_) {
    if (c.ended) continue;
    ::kill(c.pid, SIGKILL);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    Reap(c, status, false, nullptr);
  }
}

std::vector<nlohmann::ordered_json> ServerProcesses::Summaries(int& lost) const {
  std::vector<nlohmann::ordered_json> out;
  lost = 0;
  for (const Copy& c : copies_) {
    // A missing file leaves the stream failed and the text empty; parsing with exceptions off then
    // gives a discarded value, and either case counts the copy as lost.
    std::ifstream file(c.summaryPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto summary = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    // A file holding an array or a bare number is lost too; only an object is passed on to be
    // added up.
    if (!file || summary.is_discarded() || !summary.is_object())
      ++lost;
    else
      out.push_back(std::move(summary));
  }
  return out;
}
