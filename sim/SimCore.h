// The simulated server's dialogue, free of sockets: it reads request heads, keeps the
// clients' state and the info schedule, holds and pushes registrations, injects faults and
// counts. A transport (SimServer) feeds it engine events and carries out its SimOutput
// calls; tests drive it directly.
//
// One lock guards everything here. Output calls are made under it, so the bytes of one
// connection are queued in the order the dialogue decided them.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "sim/ClientRegistry.h"
#include "sim/InfoSchedule.h"
#include "sim/RegistrationBody.h"
#include "sim/RequestKind.h"
#include "sim/SimConnection.h"
#include "sim/SimCounters.h"
#include "sim/SimOptions.h"

class SimCore {
public:
  using Clock = std::function<double()>;  // seconds, monotonic
  using LocalTime = std::function<std::string()>;

  SimCore(const SimOptions& options, SimOutput& output, Clock clock, LocalTime localTime = LocalTimeText,
          uint64_t seed = std::random_device{}());

  void Opened(SimConnection& connection);
  struct RequestResult {
    bool keepReading = true;  // false: the connection is being closed, read no more
    int64_t bodyBytes = 0;    // announced body to drop before the next request
  };
  // One request head (the request line, headers and the blank line). following is what was
  // received after the head: the announced body first (the transport's reader waits for it),
  // which only the publish endpoint reads.
  RequestResult Request(SimConnection& connection, std::string_view head, std::string_view following = {});
  // A head the transport gave up on (too long, never ended, or announcing a body beyond its
  // reader's bound): answered 400, or 413 for a publish, then closed.
  void Unreadable(SimConnection& connection, std::string_view received = {});
  // A Drip send has gone out.
  void Written(SimConnection& connection);
  // The connection is gone; later calls for it do nothing. Must come before it is freed.
  void Closed(SimConnection& connection);
  // Publishes and cancels what is due, answers holds whose time passed, drips.
  void Tick();
  // How often Tick wants to run, in seconds.
  double TickInterval() const;

  SimCounters Snapshot();
  double Elapsed() const { return clock_() - start_; }

private:
  struct HeldEntry {
    double deadline;
    SimConnection* connection;  // compared only; dereferenced once found in waiting_
    uint64_t ticket;
  };

  bool InjectFault(SimConnection& c);
  void EndWait(SimConnection& c);
  void HandleRegister(SimConnection& c, std::string_view query);
  void HandlePublish(SimConnection& c, const std::string& path, int64_t bodyBytes, std::string_view following);
  // Takes a new info into the counts (and the summary's list of infos).
  void CountPublished(const PublishedInfo& info);
  void HandleAnswer(SimConnection& c, std::string_view query);
  void HandleLogin(SimConnection& c, RequestKind kind, const std::string& path, const std::string& query,
                   const std::string& cookie);
  // Sends what is pending for the connection's client; false when nothing is.
  bool SendPending(SimConnection& c);
  void Respond(SimConnection& c, std::string text);
  void WakeWaiting();
  void ExpireHolds(double now);
  void Drip(double now);

  const SimOptions options_;
  const std::string loginPathPart_;
  const RegistrationBodyConfig bodyConfig_;
  SimOutput& output_;
  const Clock clock_;
  const LocalTime localTime_;
  const double start_;

  std::mutex lock_;
  std::mt19937_64 random_;
  InfoSchedule schedule_;
  ClientRegistry registry_;
  SimCounters counters_;
  std::unordered_set<SimConnection*> waiting_;   // held or subscribed
  std::unordered_set<SimConnection*> dripping_;
  std::deque<HeldEntry> holdQueue_;              // in deadline order: the hold time is fixed
  uint64_t nextTicket_ = 0;
};
