// The other processes of a --processes run. The first process listens (with SO_REUSEPORT)
// and picks the port; each other one is a copy of this program started on that port, with
// the same behaviour options, its summary written to a file of its own for the first
// process to add up. A copy never outlives the first process (it is told to end when its
// parent dies) and a copy that ends early is reported, never waited for.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The arguments of a copy: the command line's own (after the program name) without the
// options every copy gets its own value of (port, process count, duration, report interval,
// summary file), then those.
std::vector<std::string> CopyArguments(const std::vector<std::string>& args, uint16_t port,
                                       const std::string& summaryPath);

class ServerProcesses {
public:
  ServerProcesses() = default;
  // Stops what is still running and removes the summary files.
  ~ServerProcesses();
  ServerProcesses(const ServerProcesses&) = delete;
  ServerProcesses& operator=(const ServerProcesses&) = delete;

  // Starts count copies on port and waits until each listens (has printed its port).
  // Raises std::runtime_error naming the copy that could not start; those already started
  // are stopped again.
  void Start(const std::vector<std::string>& args, uint16_t port, int count);
  // One line for each copy that ended by itself since the last call.
  std::vector<std::string> TakeEndings();
  // Asks every running copy to stop (SIGTERM) and waits for them, killing any that is still
  // there after the wait.
  void StopAll();
  // The summaries the copies wrote; lost counts the copies that wrote none.
  std::vector<nlohmann::ordered_json> Summaries(int& lost) const;

private:
  struct Copy {
    pid_t pid = -1;
    int output = -1;  // read end of its standard output
    std::string summaryPath;
    bool ended = false;
  };
  void Reap(Copy& copy, int status, bool early, std::vector<std::string>* lines);

  std::string folder_;
  std::vector<Copy> copies_;
};
