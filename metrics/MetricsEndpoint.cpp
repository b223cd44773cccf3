#include "metrics/MetricsEndpoint.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "engine/DnTcpChannel.h"
#include "metrics/PrometheusText.h"

namespace {
// The key of the response write: the connection is closed once it is out.
char kAnsweredKey;
// A scrape's request head is small; more than this per receive is not needed.
constexpr int32_t kHeadReadSize = 1024;

std::string MetricsHttpResponse(std::string_view status, std::string_view contentType, const std::string& body,
                     bool withBody, std::string_view extraHeader = {}) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += contentType;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += extraHeader;
  // One answer per connection: a scraper opens a new one for the next scrape.
  out += "Connection: close\r\n\r\n";
  if (withBody) out += body;
  return out;
}
}  // namespace

void TMetricsPage::Set(std::string text) {
  std::lock_guard<std::mutex> hold(lock_);
  text_ = std::move(text);
}

std::string TMetricsPage::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return text_;
}

std::string MetricsResponse(const std::string& head, const std::function<std::string()>& page) {
  const size_t lineEnd = head.find_first_of("\r\n");
  const std::string_view line = std::string_view(head).substr(0, lineEnd);
  const size_t firstBlank = line.find(' ');
  const size_t secondBlank = firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos || line.substr(secondBlank + 1).rfind("HTTP/", 0) != 0)
    return MetricsHttpResponse("400 Bad Request", "text/plain; charset=utf-8", "bad request\n", true);
  const std::string_view method = line.substr(0, firstBlank);
  std::string_view target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  target = target.substr(0, target.find('?'));
  const bool headOnly = method == "HEAD";
  if (method != "GET" && !headOnly)
    return MetricsHttpResponse("405 Method Not Allowed", "text/plain; charset=utf-8", "only GET\n", true, "Allow: GET, HEAD\r\n");
  if (target != "/metrics")
    return MetricsHttpResponse("404 Not Found", "text/plain; charset=utf-8", "the figures are at /metrics\n", !headOnly);
  return MetricsHttpResponse("200 OK", kPrometheusContentType, page(), !headOnly);
}

TMetricsEndpoint::TMetricsEndpoint(TRender render, TLogSink log) : render_(std::move(render)), log_(std::move(log)) {}

TMetricsEndpoint::~TMetricsEndpoint() { Stop(); }

void TMetricsEndpoint::Start(const std::string& address, uint16_t port) {
  if (started_) return;
  logger_.SetMinLevel(llMandatory);
  logger_.OnLogMessage = [this](TDnLogLevel, const std::string& msg) {
    if (log_) log_(msg);
  };
  logger_.SetActive(true);
  // One worker: scrapes are rare and short, and one at a time keeps the render simple.
  executor_.UseFixedPool(1);
  executor_.Logger.Set(&logger_);
  executor_.SwitchPool(true);
  reactor_.Executor.Set(&executor_);
  reactor_.Logger.Set(&logger_);
  reactor_.OnTimeOut = [this](TDnThreadContext*, IDnChannel* ch) { CloseChannel(ch); };
  reactor_.SetActive(true);
  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&tcp_), static_cast<TDnTcpAbstractRequestor*>(&http_)}) {
    r->Reactor.Set(&reactor_);
    r->Logger.Set(&logger_);
    r->Executor.Set(&executor_);
  }
  tcp_.OnWrite = [this](TDnThreadContext*, IDnChannel* ch, void* key, const char*, uint32_t) {
    if (key == &kAnsweredKey) CloseChannel(ch);
  };
  tcp_.OnError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { CloseChannel(ch); };
  http_.OnHttpHeader = [this](TDnThreadContext*, IDnChannel* ch, void*, const std::string& received, bool eom) {
    Header(ch, received, eom);
  };
  http_.OnTcpError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { CloseChannel(ch); };
  http_.OnTcpClientClose = [this](TDnThreadContext*, IDnChannel* ch, void*) { CloseChannel(ch); };
  tcp_.SetActive(true);
  http_.SetActive(true);
  started_ = true;
  try {
    listener_.Reactor.Set(&reactor_);
    listener_.Executor.Set(&executor_);
    listener_.Logger.Set(&logger_);
    listener_.SetAddress(address);
    listener_.Port = static_cast<int16_t>(port);
    listener_.BackLog = 64;
    listener_.OnIncoming = [this](TDnThreadContext*, IDnChannel* ch) { Incoming(ch); };
    listener_.SetActive(true);
  } catch (...) {
    Stop();
    throw;
  }
}

void TMetricsEndpoint::Stop() {
  if (!started_) return;
  started_ = false;
  listener_.SetActive(false);
  // Closing the sockets fails every pending read and write; each failure closes its channel,
  // which takes it off the reactor.
  reactor_.CloseAllChannels();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reactor_.ChannelCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  http_.SetActive(false);
  tcp_.SetActive(false);
  reactor_.SetActive(false);
  executor_.SwitchPool(false);
  logger_.SetActive(false);
}

void TMetricsEndpoint::Incoming(IDnChannel* channel) {
  channel->SetNoDelay(true);
  // The reactor's tact is a second; every request the channel issues re-arms the time-out.
  if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel)) object->SetTimeOut(idleSeconds_);
  try {
    http_.RequestHttpHeader(channel, nullptr, kHeadReadSize);
  } catch (const std::exception&) {
    // The requestor is off: the endpoint is stopping and closes every channel itself.
  }
}

void TMetricsEndpoint::Header(IDnChannel* channel, const std::string& received, bool eomFound) {
  // A head that never ended (the peer closed, or it outgrew the reader) gets no answer.
  if (!eomFound) {
    CloseChannel(channel);
    return;
  }
  std::string response;
  try {
    response = MetricsResponse(received, render_);
  } catch (const std::exception& e) {
    response = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (log_) log_(std::string("cannot render the figures: ") + e.what());
  }
  Answer(channel, response);
}

void TMetricsEndpoint::Answer(IDnChannel* channel, const std::string& response) {
  try {
    tcp_.WriteString(channel, &kAnsweredKey, response);
  } catch (const std::exception&) {
    // The requestor is off: the endpoint is stopping and closes every channel itself.
  }
}

void TMetricsEndpoint::CloseChannel(IDnChannel* channel) {
  try {
    tcp_.Close(channel, nullptr, true);
  } catch (const std::exception&) {
    // The requestor is off: the reactor closes what is left when it stops.
  }
}
