#include "app/headless/ShardProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/headless/ExitCodes.h"
#include "app/headless/InterruptRoute.h"
#include "app/headless/MergedSummary.h"
#include "app/headless/ProgressLine.h"
#include "app/headless/ReportMerge.h"
#include "app/headless/SeriesSum.h"
#include "app/headless/ShardArguments.h"
#include "driver/CommaList.h"
#include "driver/ServerAddresses.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kPollMs = 50;

std::atomic<int> gSignal{0};  // the first Ctrl-C or SIGTERM the parent got

extern "C" void OnParentSignal(int signal) {
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
}

struct TChild {
  int64_t Index = 0;
  pid_t Pid = -1;
  int OutFd = -1;            // its series, until it closes
  std::string Pending;       // a line not complete yet
  std::deque<Json> Lines;    // series lines not combined yet
  bool Ended = false;
  int Status = 0;
  std::string JsonPath, LogPath;
};

// "exited with code 3", "was killed by signal 9 (Killed)".
std::string EndingText(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  return "ended (status " + std::to_string(status) + ")";
}

class TShardParent {
public:
  TShardParent(const TProgramOptions& options, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, const TShardTimes& times)
      : options_(options),
        times_(times),
        args_(args),
        people_(options.JsonPath == "-" || options.SeriesPath == "-" ? err : out),
        out_(out),
        err_(err),
        progress_(err, &err == &std::cerr && ::isatty(STDERR_FILENO) == 1) {}

  ~TShardParent() {
    for (TChild& c : children_) {
      if (!c.Ended && c.Pid > 0) {
        ::kill(c.Pid, SIGKILL);
        ::waitpid(c.Pid, nullptr, 0);
      }
      if (c.OutFd >= 0) ::close(c.OutFd);
      if (!c.JsonPath.empty()) std::remove(c.JsonPath.c_str());
      if (!c.LogPath.empty()) std::remove(c.LogPath.c_str());
    }
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  int Run() {
    gSignal.store(0);
    TInterruptRoute signals(OnParentSignal);
    // A server item that is no address and does not resolve would have every shard refuse
    // its start in turn, and the run end as failed shards: said once, as one process says it.
    const TServerAddressList servers = ResolveServerAddresses(ParseCommaList(options_.Settings.ServerAddresses), 0);
    if (!servers.Problem.empty()) {
      err_ << "loadwright: " << servers.Problem << "\n";
      err_.flush();
      return kExitUsage;
    }
    if (!MakeFolder()) return kExitNotWritten;
    if (!options_.SeriesPath.empty() && options_.SeriesPath != "-")
      seriesFile_.open(options_.SeriesPath, std::ios::binary | std::ios::trunc);
    const auto& s = options_.Settings;
    people_ << "Load test of " << s.ConnectionCount << " clients in " << options_.Processes << " processes against "
            << s.ServerAddresses << " port " << s.ServerPort << (options_.Duration.count() > 0 ? "" : " until Ctrl-C")
            << "\n";
    people_.flush();
    start_ = Clock::now();
    if (options_.Duration.count() > 0) overrunAt_ = start_ + options_.Duration + times_.Overrun;
    for (int64_t i = 0; i < options_.Processes; ++i)
      if (!Start(i)) break;
    while (Running()) {
      Read();
      Reap();
      Combine();
      Supervise();
    }
    progress_.End();
    return Finish();
  }

private:
  bool MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/loadwright-shards-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      err_ << "loadwright: cannot make a folder for the shards' reports (" << pattern << "): " << std::strerror(errno)
           << "\n";
      return false;
    }
    folder_ = pattern;
    return true;
  }

  bool Start(int64_t index) {
    TChild c;
    c.Index = index;
    c.JsonPath = folder_ + "/shard-" + std::to_string(index) + ".json";
    c.LogPath = folder_ + "/shard-" + std::to_string(index) + ".log";
    const std::vector<std::string> args = ShardChildArguments(args_, index, options_.Processes, c.JsonPath);
    // Built before the fork, as the child may only make async-signal-safe calls.
    const char* self = times_.Program.c_str();
    std::vector<char*> argv{const_cast<char*>("loadwright")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe[2];
    const int log = ::open(c.LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
      err_ << "loadwright: cannot start shard " << index << ": " << std::strerror(errno) << "\n";
      if (log >= 0) ::close(log);
      return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A parent that is killed outright takes its shards with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(pipe[1], STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      ::execv(self, argv.data());
      ::_exit(127);
    }
    ::close(pipe[1]);
    ::close(log);
    if (pid < 0) {
      ::close(pipe[0]);
      err_ << "loadwright: cannot start shard " << index << ": " << std::strerror(errno) << "\n";
      return false;
    }
    c.Pid = pid;
    c.OutFd = pipe[0];
    children_.push_back(std::move(c));
    return true;
  }

  bool Running() const {
    for (const TChild& c : children_)
      if (!c.Ended || c.OutFd >= 0) return true;
    return false;
  }

  void Read() {
    std::vector<pollfd> fds;
    std::vector<TChild*> owners;
    for (TChild& c : children_)
      if (c.OutFd >= 0) {
        fds.push_back({c.OutFd, POLLIN, 0});
        owners.push_back(&c);
      }
    if (fds.empty()) {
      ::usleep(kPollMs * 1000);
      return;
    }
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) return;
    char buf[65536];
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      TChild& c = *owners[i];
      const ssize_t n = ::read(c.OutFd, buf, sizeof buf);
      if (n <= 0) {
        ::close(c.OutFd);
        c.OutFd = -1;
        continue;
      }
      c.Pending.append(buf, static_cast<size_t>(n));
      for (size_t eol; (eol = c.Pending.find('\n')) != std::string::npos;) {
        Json line = Json::parse(c.Pending.substr(0, eol), nullptr, false);
        c.Pending.erase(0, eol + 1);
        if (!line.is_discarded()) c.Lines.push_back(std::move(line));
      }
    }
  }

  void Reap() {
    for (TChild& c : children_) {
      if (c.Ended) continue;
      int status = 0;
      if (::waitpid(c.Pid, &status, WNOHANG) != c.Pid) continue;
      c.Ended = true;
      c.Status = status;
      if (WIFEXITED(status) && shardInterrupt_ == kExitPassed &&
          (WEXITSTATUS(status) == 128 + SIGINT || WEXITSTATUS(status) == 128 + SIGTERM))
        shardInterrupt_ = WEXITSTATUS(status);
      if (!EndedAsExpected(status)) {
        progress_.End();
        err_ << "loadwright: shard " << c.Index << " (pid " << c.Pid << ") " << EndingText(status)
             << (Running() ? "; the other shards go on" : "") << "\n";
        err_.flush();
      }
    }
  }

  // The endings of a run that wrote its report: passed, no client, a threshold crossed, or
  // stopped by Ctrl-C or SIGTERM (passed on by the parent, or from the terminal to the whole
  // process group, which may reach a shard before the parent has looked).
  static bool EndedAsExpected(int status) {
    if (!WIFEXITED(status)) return false;
    const int code = WEXITSTATUS(status);
    return code == kExitPassed || code == kExitNoClient || code == kExitThreshold || code == 128 + SIGINT ||
           code == 128 + SIGTERM;
  }

  // One line of the whole load once every shard still talking has given its line of the
  // interval; a shard that has ended adds nothing from then on.
  void Combine() {
    for (;;) {
      std::vector<Json> lines;
      for (TChild& c : children_) {
        if (!c.Lines.empty()) continue;
        if (c.OutFd >= 0) return;  // its line for this interval is still to come
      }
      for (TChild& c : children_)
        if (!c.Lines.empty()) {
          lines.push_back(std::move(c.Lines.front()));
          c.Lines.pop_front();
        }
      if (lines.empty()) return;
      Emit(SumSeriesLines(lines));
    }
  }

  void Emit(const Json& line) {
    if (!options_.SeriesPath.empty()) {
      std::ostream& series = options_.SeriesPath == "-" ? out_ : seriesFile_;
      series << line.dump() << "\n";
      series.flush();
    }
    const auto number = [&](const Json& object, const char* key) {
      return object.contains(key) && object[key].is_number() ? object[key].get<double>() : 0.0;
    };
    const double seconds = number(line, "interval_ms") / 1000.0;
    infos_ += static_cast<uint64_t>(std::llround(number(line, "infos_per_s") * seconds));
    if (line.contains("lost")) lost_ += static_cast<uint64_t>(number(line["lost"], "total"));
    if (options_.Quiet) return;
    TProgressFigures f;
    f.Elapsed = std::chrono::milliseconds(static_cast<int64_t>(number(line, "elapsed_ms")));
    f.Total = options_.Duration;
    f.Connected = static_cast<uint64_t>(number(line, "connected"));
    // The shards' targets add up to the whole load's (the stages' now, with --stages).
    f.Target = line.contains("target") ? static_cast<int64_t>(number(line, "target"))
                                       : std::atoll(options_.Settings.ConnectionCount.c_str());
    f.RepliesPerSecond = number(line, "replies_per_s");
    f.Infos = infos_;
    f.Lost = lost_;
    progress_.Show(ProgressText(f));
    lastProgress_ = f;
  }

  // Passes Ctrl-C or SIGTERM on, stops shards that overrun the run time, and kills what is
  // left when the grace period is over.
  void Supervise() {
    const Clock::time_point now = Clock::now();
    if (const int signal = gSignal.load(); signal != 0 && forwarded_ == 0) {
      forwarded_ = signal;
      progress_.End();
      people_ << "Interrupted; stopping the shards.\n";
      people_.flush();
      SignalAll(signal);
      killAt_ = now + times_.StopGrace;
    }
    if (overrunAt_ && now >= *overrunAt_ && forwarded_ == 0) {
      overrunAt_.reset();
      forwarded_ = SIGTERM;
      progress_.End();
      err_ << "loadwright: the shards overran the run time; stopping them\n";
      SignalAll(SIGTERM);
      killAt_ = now + times_.StopGrace;
    }
    if (killAt_ && now >= *killAt_) {
      killAt_.reset();
      for (const TChild& c : children_)
        if (!c.Ended) err_ << "loadwright: shard " << c.Index << " (pid " << c.Pid << ") did not stop; killing it\n";
      SignalAll(SIGKILL);
    }
  }

  void SignalAll(int signal) {
    for (const TChild& c : children_)
      if (!c.Ended) ::kill(c.Pid, signal);
  }

  int Finish() {
    std::vector<TShardReport> reports;
    for (const TChild& c : children_) {
      std::ifstream file(c.JsonPath, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      Json report = Json::parse(text.str(), nullptr, false);
      if (file && !report.is_discarded() && report.is_object())
        reports.push_back({"shard " + std::to_string(c.Index), std::move(report)});
      else
        err_ << "loadwright: shard " << c.Index << " left no report\n";
      RelayLog(c);
    }
    bool written = true;
    int code = kExitNotWritten;
    if (reports.empty()) {
      err_ << "loadwright: no shard left a report; nothing to merge\n";
    } else {
      // Every report names the shard count, so a shard that never started or left no
      // report is named in the merged report's "shards" block.
      TReportJson merged;
      if (auto why = MergeReports(reports, merged)) {
        err_ << "loadwright: the shards' reports cannot be merged: " << *why << "\n";
      } else {
        ShowFinalProgress(merged);
        PrintMergedSummary(people_, merged);
        if (!options_.JsonPath.empty())
          written = WriteReportText(options_.JsonPath, MergedReportText(merged), out_, err_);
        code = MissingShards(merged).empty() ? MergedReportExitCode(merged) : kExitNotWritten;
      }
    }
    if (seriesFile_.is_open()) {
      seriesFile_.close();
      if (!seriesFile_) {
        err_ << "loadwright: cannot write the series to '" << options_.SeriesPath << "'\n";
        written = false;
      }
    }
    if (!written) return kExitNotWritten;
    if (code != kExitPassed) return code;
    // Interrupted like its shards, also when only they got the signal (a terminal's Ctrl-C
    // reaches the whole process group, and the parent may find them stopped first).
    const int signal = gSignal.load();
    return signal != 0 ? 128 + signal : shardInterrupt_;
  }

  // The last progress line from the merged figures, so it says what the summary says (the
  // interval lines' info counts are rates times times, rounded).
  void ShowFinalProgress(const Json& merged) {
    if (options_.Quiet) return;
    const Json& c = merged["counters"];
    const auto count = [](const Json& object, const char* key) {
      return object.contains(key) && object[key].is_number() ? object[key].get<uint64_t>() : uint64_t{0};
    };
    TProgressFigures f = lastProgress_;
    f.Total = options_.Duration;
    f.Elapsed = std::chrono::milliseconds(count(merged, "elapsed_ms"));
    f.Connected = count(c, "clients");
    f.Connecting = count(c, "connecting");
    if (c.contains("target")) f.Target = static_cast<int64_t>(count(c, "target"));
    f.Infos = count(c, "info_count");
    f.Lost = count(merged["errors"], "total");
    progress_.Show(ProgressText(f));
    progress_.End();
  }

  // What a shard said on its error stream about problems ("loadwright: ..."), and the end of
  // its log when it died, so a sanitizer's or the kernel's word is not lost.
  void RelayLog(const TChild& c) {
    std::ifstream log(c.LogPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    const bool died = c.Ended && !EndedAsExpected(c.Status);
    const size_t tail = died && lines.size() > 20 ? lines.size() - 20 : 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if ((died && i >= tail) || lines[i].rfind("loadwright:", 0) == 0)
        err_ << "shard " << c.Index << ": " << lines[i] << "\n";
    err_.flush();
  }

  const TProgramOptions& options_;
  const TShardTimes times_;
  const std::vector<std::string>& args_;
  std::ostream& people_;
  std::ostream& out_;
  std::ostream& err_;
  TProgressLine progress_;
  std::string folder_;
  std::vector<TChild> children_;
  std::ofstream seriesFile_;
  Clock::time_point start_;
  std::optional<Clock::time_point> overrunAt_, killAt_;
  int forwarded_ = 0;
  int shardInterrupt_ = kExitPassed;  // 128 + the signal that stopped the first interrupted shard
  uint64_t infos_ = 0, lost_ = 0;
  TProgressFigures lastProgress_;  // the latest interval's line
};

}  // namespace

int RunShardProcesses(const TProgramOptions& options, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err, const TShardTimes& times) {
  return TShardParent(options, args, out, err, times).Run();
}
