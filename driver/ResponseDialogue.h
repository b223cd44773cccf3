// What a client does after each response: its next request, another wait on the same
// connection, or a close. Two dialogues exist, chosen for the whole run by LoginLinkMode:
// the registration dialogue and the login-link dialogue.
#pragma once
#include <string>

#include "driver/DriverCounters.h"
#include "driver/DriverState.h"

// How the dialogue acts on a client's connection; the driver's requestors in a load test,
// recorders in unit tests. Both only queue work and never wait for other handlers.
class IClientTransport {
public:
  virtual ~IClientTransport() = default;
  // Writes text on the channel; the completed write leads to a header read.
  virtual void Send(IDnChannel* channel, std::string text) = 0;
  // Reads the next response header on the channel without sending anything.
  virtual void Wait(IDnChannel* channel) = 0;
};

// Everything a response handler works on.
struct TDialogueContext {
  TDriverState& State;
  TDriverCounters& Counters;
  IClientTransport& Transport;
  // How long before the handler ran the response had arrived: the engine stamps a receive as
  // it completes, and the handler may have waited behind other clients' work since. Every
  // time the response is counted at (arrival, first reply, reply) is the run's clock less this.
  uint64_t ArrivedAgoMicros = 0;
};

// Counts the response and acts on it. received is the header text as the requestor
// delivered it, body the bytes after it without leading control characters, headerText the
// channel's last header (the cookies are read from it). True keeps the connection; false
// asks the caller to close it gracefully.
bool HandleResponse(TDialogueContext& ctx, IDnChannel* channel, const std::string& received,
                    const std::string& body, const std::string& headerText);
