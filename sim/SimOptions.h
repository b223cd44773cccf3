// The simulated server's settings, as read from its command line.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "metrics/MetricsAddress.h"
#include "sim/FaultKind.h"

enum class DeliveryMode {
  Hold,        // a registration with nothing pending waits for an info or the hold time
  OkThenPush,  // such a registration gets "OK" at once; the next info follows unasked
};

struct SimOptions {
  std::vector<std::string> addresses{"127.0.0.1"};  // one listener each, all on port
  uint16_t port = 800;                               // 0: a free port, the same on every address
  double durationSeconds = 0;                        // 0: until interrupted
  double infoEverySeconds = 0;                       // 0: no infos are published
  double cancelAfterSeconds = 0;                     // 0: infos are never canceled
  DeliveryMode delivery = DeliveryMode::Hold;
  double holdSeconds = 30;
  std::vector<std::string> offlineInfos;  // items sent as OffLineInfos=...
  std::vector<std::string> channels;      // items sent as Channels=...
  std::string loginPath = "/LoginLink";
  FaultKind fault = FaultKind::None;
  uint32_t faultAfter = 0;  // requests answered normally on each connection before the fault
  uint32_t dripMs = 5;      // pause between the bytes of a dripped response
  double reportEverySeconds = 10;  // 0: no report lines
  int32_t workers = 16;            // engine worker threads
  std::string jsonPath;            // the summary's file; empty or "-": the last line of standard output
  int32_t processes = 1;           // server processes sharing the port (SO_REUSEPORT)
  bool reusePort = false;          // listen with SO_REUSEPORT: one of several processes on the port
  bool tls = false;                // every connection speaks TLS
  std::string tlsCert;             // PEM certificate chain; empty: a self-signed one made at start
  std::string tlsKey;              // PEM private key of tlsCert
  std::string tlsDir;              // where the self-signed one is written; empty: the state directory
  std::optional<TMetricsAddress> metrics;  // where /metrics is served while the server runs; none: not served
};

// Reads the command line into options. Returns -1 to go on, or the exit code: 0 after
// --help (text on out), 2 after an invalid option or value (one line on err naming the
// option and the value).
int ParseSimOptions(int argc, const char* const* argv, SimOptions& options, std::ostream& out, std::ostream& err);

// A loopback address as the server listens on it: a dotted IPv4 address in 127.0.0.0/8 as
// given, or the IPv6 loopback (written any standard way, bare or in brackets) as "::1";
// empty for anything else.
std::string LoopbackAddressText(const std::string& text);
