// Serves GET /metrics over HTTP/1.1 on the engine's own listener: each connection's request
// head is read with the HTTP header request, answered with the page the caller renders and
// closed. The endpoint has an engine of its own (reactor, one worker, requestors), so it
// runs whether or not a load test is running and never competes with the test's workers.
//
// Threads: Start and Stop from the program's main thread; the render function runs on the
// endpoint's one worker, one scrape at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpListener.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"

// The page text of the latest figures, set by the thread that has them and read by the
// endpoint's worker; for a program whose figures are only to be read on its main thread.
class TMetricsPage {
public:
  void Set(std::string text);
  std::string Get() const;

private:
  mutable std::mutex lock_;
  std::string text_;
};

class TMetricsEndpoint {
public:
  using TRender = std::function<std::string()>;
  using TLogSink = std::function<void(const std::string& line)>;

  // render gives the exposition text of one scrape; log receives the engine's error lines.
  explicit TMetricsEndpoint(TRender render, TLogSink log = {});
  ~TMetricsEndpoint();
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // Listens on address (dotted IPv4) and port. Raises EDnException when it cannot bind
  // (its sub-code the socket error); what was started is stopped again.
  void Start(const std::string& address, uint16_t port);
  // Closes the listener and every connection and stops the engine. Idempotent.
  void Stop();
  // A connection that sends no complete request head (or does not take its answer) within
  // this many seconds is closed: a peer that connects and stays silent must not hold a
  // descriptor of the program for good. Set before Start.
  static constexpr uint32_t kIdleSeconds = 10;
  void SetIdleTimeOut(uint32_t seconds) { idleSeconds_ = seconds; }
  bool Running() const { return started_; }

private:
  void Incoming(IDnChannel* channel);
  void Header(IDnChannel* channel, const std::string& received, bool eomFound);
  void Answer(IDnChannel* channel, const std::string& response);
  void CloseChannel(IDnChannel* channel);

  const TRender render_;
  const TLogSink log_;
  TDnCallbackLogger logger_;
  TDnThreadExecutor executor_;
  TDnTcpReactor reactor_;
  TDnTcpRequestor tcp_;
  TDnHttpRequestor http_;
  TDnTcpListener listener_;
  bool started_ = false;
  uint32_t idleSeconds_ = kIdleSeconds;
};

// What the endpoint answers a request head with: the whole HTTP response. GET (or HEAD) of
// /metrics, with or without a query, gets page (HEAD without the body); another path 404,
// another method 405, a head that is no request line 400. Every answer closes the connection.
std::string MetricsResponse(const std::string& requestHead, const std::function<std::string()>& page);
