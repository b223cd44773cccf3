// vanehub-sim: a simulated notification server for load tests on loopback. The first line
// printed is the port it listens on; report lines follow; the last line is a JSON summary
// (or it goes to the file --json names). With --processes N, this process starts N-1 copies
// of itself on the same port and its summary adds up all of theirs; its report lines are its
// own.
#include <csignal>
#include <optional>
#include <fstream>
#include <iostream>
#include <thread>

#include "driver/ErrorWords.h"
#include "metrics/MetricsEndpoint.h"
#include "platform/OpenFileLimit.h"
#include "platform/Sockets.h"
#include "sim/ListenFailureText.h"
#include "sim/SelfSignedCertificate.h"
#include "sim/SimMetrics.h"
#include "sim/SimCounters.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"
#include "sim/CombinedSummary.h"
#include "sim/ServerProcesses.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (const int code = ParseSimOptions(argc, argv, options, std::cout, std::cerr); code >= 0) return code;
  // Each connection costs a descriptor.
  const uint64_t fileLimit = platform::RaiseOpenFileLimit().Soft;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGPIPE, SIG_IGN);

  // A server told to speak TLS without a certificate makes one for its addresses, once for
  // all its processes: a client is then told to trust that one file.
  std::optional<SelfSignedCertificate> made;
  std::vector<std::string> childArgs(argv + 1, argv + argc);
  if (options.tls && options.tlsCert.empty()) {
    try {
      made = MakeSelfSignedCertificate(options.addresses,
                                       options.tlsDir.empty() ? DefaultCertificateDirectory() : options.tlsDir);
    } catch (const std::exception& e) {
      std::cerr << "vanehub-sim: " << e.what() << std::endl;
      return 1;
    }
    options.tlsCert = made->certFile;
    options.tlsKey = made->keyFile;
    childArgs.insert(childArgs.end(), {"--tls-cert", made->certFile, "--tls-key", made->keyFile});
  }

  SimServer server(options);
  uint16_t port = 0;
  try {
    port = server.Start();
  } catch (const EListenFailure& e) {
    // It names the address, the cause in words and its number.
    std::cerr << "vanehub-sim: " << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vanehub-sim: cannot listen: " << e.what() << std::endl;
    return 1;
  }
  // Its own engine and its own thread: a scrape reads the counters under the core's lock.
  TMetricsEndpoint metrics([&server] { return SimMetricsText(server.Snapshot(), server.Elapsed()); },
                           [](const std::string& line) { std::cerr << "vanehub-sim: metrics: " << line << std::endl; });
  if (options.metrics) {
    try {
      metrics.Start(options.metrics->Address, options.metrics->Port);
    } catch (const EDnException& e) {
      std::cerr << "vanehub-sim: cannot serve the metrics on " << options.metrics->Text() << ": "
                << (e.ErrorSubCode != 0 ? ErrorWithNumber(static_cast<uint32_t>(e.ErrorSubCode)) : std::string(e.what()))
                << std::endl;
      server.Stop();
      return 1;
    }
    std::cerr << "vanehub-sim: metrics at http://" << options.metrics->Text() << "/metrics" << std::endl;
  }
  // The port is printed once every process listens: whoever reads it may connect at once.
  ServerProcesses others;
  if (options.processes > 1) {
    try {
      others.Start(childArgs, port, options.processes - 1);
    } catch (const std::exception& e) {
      std::cerr << "vanehub-sim: " << e.what() << std::endl;
      server.Stop();
      return 1;
    }
  }
  std::cout << port << "\n";
  std::cout << "listening on";
  for (const std::string& address : options.addresses) std::cout << ' ' << platform::UrlHost(address) << ':' << port;
  std::cout << " (" << (options.delivery == DeliveryMode::Hold ? "hold" : "ok-then-push") << ", fault "
            << FaultKindName(options.fault) << ", open-file limit " << fileLimit;
  if (options.processes > 1) std::cout << ", " << options.processes << " processes";
  std::cout << ")" << std::endl;
  if (made)
    std::cout << "TLS certificate " << made->certFile << " (self-signed for " << [&] {
      std::string names;
      for (const std::string& address : options.addresses) names += address + ", ";
      return names + "localhost";
    }() << "), SHA-256 " << made->fingerprint << "; clients trust it with --tls-ca " << made->certFile << std::endl;
  else if (options.tls)
    std::cout << "TLS certificate " << options.tlsCert << std::endl;

  double nextReport = options.reportEverySeconds;
  while (!stopRequested) {
    for (const std::string& line : others.TakeEndings()) std::cerr << "vanehub-sim: " << line << std::endl;
    const double elapsed = server.Elapsed();
    if (options.durationSeconds > 0 && elapsed >= options.durationSeconds) break;
    if (options.reportEverySeconds > 0 && elapsed >= nextReport) {
      std::cout << ReportLine(server.Snapshot(), elapsed) << std::endl;
      while (nextReport <= elapsed) nextReport += options.reportEverySeconds;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double elapsed = server.Elapsed();
  const SimCounters counters = server.Snapshot();
  server.Stop();
  std::string summary = SummaryJson(counters, elapsed);
  int lost = 0;
  if (options.processes > 1) {
    others.StopAll();
    std::vector<nlohmann::ordered_json> all{nlohmann::ordered_json::parse(summary)};
    for (auto& s : others.Summaries(lost)) all.push_back(std::move(s));
    summary = CombineSummaries(all, lost).dump();
    if (lost > 0)
      std::cerr << "vanehub-sim: " << lost << " of " << options.processes
                << " processes wrote no summary; the counts leave them out" << std::endl;
  }
  // A process that died took its counts along: the summary is short by them.
  const int code = lost > 0 ? 4 : 0;
  if (options.jsonPath.empty() || options.jsonPath == "-") {
    std::cout << summary << std::endl;
    return code;
  }
  std::ofstream file(options.jsonPath, std::ios::binary | std::ios::trunc);
  file << summary << "\n";
  file.close();
  if (!file) {
    // The counts cannot be had again: they go to standard output, as without --json.
    std::cerr << "vanehub-sim: cannot write the summary to '" << options.jsonPath << "'; it follows on standard output"
              << std::endl;
    std::cout << summary << std::endl;
    return 3;
  }
  return code;
}
