// One accepted connection as the server's dialogue sees it. The transport makes it when it
// accepts and keeps it until the connection is gone; everything but the first three fields
// belongs to SimCore and is read and written under its lock.
#pragma once
#include <cstdint>
#include <string>

#include "sim/LoginPages.h"

enum class SimWait {
  None,        // the client is expected to send its next request
  Held,        // a registration waits for an info or for its hold time
  Subscribed,  // the client was told "OK" and reads on: the next pending lines are pushed
};

struct SimConnection {
  std::string localAddress;  // the address and port the client connected to
  uint16_t localPort = 0;
  void* tag = nullptr;  // the transport's handle of the connection

  uint64_t requests = 0;
  bool closed = false;              // the transport reported the connection gone
  bool closing = false;             // a close or reset was asked for: nothing more is sent
  bool closeAfterResponse = false;  // the next response is followed by a close
  std::string clientKey;            // the client of the last registration, when bound
  bool bound = false;
  SimWait wait = SimWait::None;
  uint64_t holdTicket = 0;  // tells this hold from earlier ones in the hold queue
  bool hasSession = false;  // a login session was issued on this connection
  LoginSession session;

  // Dripping: responses go out a byte (endless header: a line) at a time.
  bool dripping = false;
  bool dripEndless = false;
  std::string dripPending;
  size_t dripPos = 0;
  uint64_t endlessLines = 0;
  bool dripInFlight = false;
  double nextDripAt = 0;
};

// How SimCore's bytes leave. Called under SimCore's lock: queue the work and return.
enum class SendMode {
  Plain,      // just send
  Drip,       // call SimCore::Written when the bytes are out
  ThenClose,  // close the connection once the bytes are out
};

struct SimOutput {
  virtual ~SimOutput() = default;
  virtual void Send(SimConnection& connection, std::string bytes, SendMode mode) = 0;
  // Drop the connection with a reset, unanswered.
  virtual void Reset(SimConnection& connection) = 0;
};
