// The simulated server on the engine: one listener per address, a reactor, a worker pool,
// an HTTP requestor that reads each request head and a TCP requestor that writes the
// answers and closes. Engine events are handed to SimCore, whose output is carried out
// here; a ticker thread drives the schedule, the holds and the drips.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpListener.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"
#include "engine/DnTlsContext.h"
#include "sim/SimCore.h"
#include "sim/SimOptions.h"

class SimServer final : private SimOutput {
public:
  explicit SimServer(const SimOptions& options);
  ~SimServer() override;

  // Starts the engine and one listener per address, all on the same port (a free one when
  // the options say 0), and the ticker. Returns the port. Raises when a listener cannot
  // bind; what was started is stopped again.
  uint16_t Start();
  // Closes every connection and stops the ticker, the listeners and the engine. Idempotent.
  void Stop();

  // The dialogue's counters, and with TLS the handshakes'.
  SimCounters Snapshot();
  double Elapsed() const { return core_.Elapsed(); }

private:
  // SimOutput
  void Send(SimConnection& connection, std::string bytes, SendMode mode) override;
  void Reset(SimConnection& connection) override;

  void Incoming(IDnChannel* channel, const std::string& address, uint16_t port);
  // With TLS: the handshake first; the dialogue hears of the connection once it is done.
  void Accepted(IDnChannel* channel, const std::string& address, uint16_t port);
  void Header(IDnChannel* channel, const std::string& received, bool eomFound);
  // Asks for the next request head on the channel.
  void ReadNext(IDnChannel* channel);
  // The connection is gone for the dialogue; closeIt asks the engine to close the channel.
  void Gone(IDnChannel* channel, bool closeIt);
  void TickerLoop();

  const SimOptions options_;
  TDnCallbackLogger logger_;
  TDnThreadExecutor executor_;
  TDnTcpReactor reactor_;
  TDnTcpRequestor tcp_;
  TDnHttpRequestor http_;
  std::vector<std::unique_ptr<TDnTcpListener>> listeners_;
  SimCore core_;
  std::shared_ptr<TDnTlsContext> tls_;
  std::atomic<uint64_t> tlsFailed_{0};

  bool started_ = false;
  std::thread ticker_;
  std::mutex tickerMutex_;
  std::condition_variable tickerWake_;
  bool tickerStop_ = false;
  std::mutex logMutex_;
};
