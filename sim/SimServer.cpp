#include "sim/SimServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "engine/DnTcpChannel.h"
#include "engine/DnTlsHandshake.h"
#include "engine/DnTlsSession.h"
#include "platform/Sockets.h"
#include "sim/ListenFailureText.h"
#include "sim/PortReservation.h"

namespace {
// The dialogue's view of a connection, owned by the channel (freed with it).
struct ChannelData final : TDnCustomData {
  SimConnection connection;
};

// Keys of writes that need something done when they are out.
char kDripKey;
char kCloseKey;

// Every request head is read with this many bytes per receive.
constexpr int32_t kHeaderReadSize = 1024;

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SimConnection* ConnectionOf(IDnChannel* channel) {
  auto* data = channel ? dynamic_cast<ChannelData*>(channel->GetCustomData()) : nullptr;
  return data ? &data->connection : nullptr;
}
}  // namespace

SimServer::SimServer(const SimOptions& options)
    : options_(options), core_(options, *this, MonotonicSeconds) {}

SimServer::~SimServer() { Stop(); }

uint16_t SimServer::Start() {
  logger_.SetMinLevel(llMandatory);
  logger_.OnLogMessage = [this](TDnLogLevel, const std::string& msg) {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::cerr << "vanehub-sim: engine: " << msg << std::endl;
  };
  logger_.SetActive(true);
  executor_.UseFixedPool(options_.workers);
  executor_.Logger.Set(&logger_);
  executor_.SwitchPool(true);
  reactor_.Executor.Set(&executor_);
  reactor_.Logger.Set(&logger_);
  reactor_.SetActive(true);
  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&tcp_), static_cast<TDnTcpAbstractRequestor*>(&http_)}) {
    r->Reactor.Set(&reactor_);
    r->Logger.Set(&logger_);
    r->Executor.Set(&executor_);
  }
  tcp_.OnWrite = [this](TDnThreadContext*, IDnChannel* ch, void* key, const char*, uint32_t) {
    if (key == &kDripKey) {
      if (SimConnection* c = ConnectionOf(ch)) core_.Written(*c);
    } else if (key == &kCloseKey) {
      tcp_.Close(ch, nullptr, true);
    }
  };
  tcp_.OnError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { Gone(ch, true); };
  tcp_.OnClose = [this](TDnThreadContext*, IDnChannel* ch, void*) { Gone(ch, false); };
  tcp_.OnCloseError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { Gone(ch, false); };
  http_.OnHttpHeader = [this](TDnThreadContext*, IDnChannel* ch, void*, const std::string& received, bool eom) {
    Header(ch, received, eom);
  };
  http_.OnTcpError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { Gone(ch, true); };
  http_.OnTcpClientClose = [this](TDnThreadContext*, IDnChannel* ch, void*) { Gone(ch, true); };
  tcp_.SetActive(true);
  http_.SetActive(true);
  started_ = true;
  if (options_.tls) {
    try {
      tls_ = TDnTlsContext::MakeServer(options_.tlsCert, options_.tlsKey);
    } catch (...) {
      Stop();
      throw;
    }
  }

  try {
    std::optional<PortReservation> reservation;
    uint16_t port = options_.port;
    if (port == 0) {
      reservation.emplace(options_.addresses.front());
      port = reservation->Port();
    }
    for (const std::string& address : options_.addresses) {
      auto listener = std::make_unique<TDnTcpListener>();
      listener->Reactor.Set(&reactor_);
      listener->Executor.Set(&executor_);
      listener->Logger.Set(&logger_);
      listener->SetAddress(address);
      listener->Port = static_cast<int16_t>(port);
      listener->BackLog = 65535;
      listener->ReusePort = options_.reusePort;
      listener->OnIncoming = [this, address, port](TDnThreadContext*, IDnChannel* ch) { Accepted(ch, address, port); };
      listeners_.push_back(std::move(listener));
      try {
        listeners_.back()->SetActive(true);
      } catch (const EDnException& e) {
        if (e.ErrorSubCode == 0) throw;
        throw EListenFailure(ListenFailureText(address, port, static_cast<uint32_t>(e.ErrorSubCode)));
      }
    }
    ticker_ = std::thread([this] { TickerLoop(); });
    return port;
  } catch (...) {
    Stop();
    throw;
  }
}

void SimServer::Stop() {
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard<std::mutex> lock(tickerMutex_);
    tickerStop_ = true;
  }
  tickerWake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  for (auto& listener : listeners_) listener->SetActive(false);
  // Closing the sockets fails every pending read; each failure closes its channel, which
  // takes it off the reactor.
  reactor_.CloseAllChannels();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reactor_.ChannelCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  http_.SetActive(false);
  tcp_.SetActive(false);
  reactor_.SetActive(false);
  executor_.SwitchPool(false);
  logger_.SetActive(false);
}

void SimServer::TickerLoop() {
  const auto interval = std::chrono::duration<double>(core_.TickInterval());
  std::unique_lock<std::mutex> lock(tickerMutex_);
  while (!tickerStop_) {
    lock.unlock();
    core_.Tick();
    lock.lock();
    tickerWake_.wait_for(lock, interval, [this] { return tickerStop_; });
  }
}

SimCounters SimServer::Snapshot() {
  SimCounters counters = core_.Snapshot();
  if (tls_) {
    counters.tls = true;
    counters.tlsHandshakes = tls_->Handshakes.load(std::memory_order_relaxed);
    counters.tlsResumed = tls_->Resumed.load(std::memory_order_relaxed);
    counters.tlsFailed = tlsFailed_.load(std::memory_order_relaxed);
  }
  return counters;
}

void SimServer::Accepted(IDnChannel* channel, const std::string& address, uint16_t port) {
  TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel);
  if (!tls_ || !object) {
    Incoming(channel, address, port);
    return;
  }
  object->AttachTls(tls_->NewSession(std::string()));
  TDnPtr<IDnChannel> hold(channel);
  DnStartTlsHandshake(channel, [this, hold, address, port](TDnThreadContext*, uint32_t error) {
    if (error == 0) {
      Incoming(hold.get(), address, port);
      return;
    }
    // A client that could not agree on TLS never reaches the dialogue.
    tlsFailed_.fetch_add(1, std::memory_order_relaxed);
    try {
      tcp_.Close(hold.get(), nullptr, true);
    } catch (const std::exception&) {
    }
  });
}

void SimServer::Incoming(IDnChannel* channel, const std::string& address, uint16_t port) {
  auto* data = new ChannelData;
  data->connection.localAddress = address;
  data->connection.localPort = port;
  data->connection.tag = channel;
  channel->SetCustomData(data);
  channel->SetNoDelay(true);
  core_.Opened(data->connection);
  ReadNext(channel);
}

void SimServer::Header(IDnChannel* channel, const std::string& received, bool eomFound) {
  SimConnection* c = ConnectionOf(channel);
  if (!c) return;
  if (!eomFound) {
    core_.Unreadable(*c, received);
    return;
  }
  // No read is in flight now, so the read-ahead is ours: it starts with the body the reader
  // waited for, which the dialogue reads where it wants it (a publish) and which is dropped
  // afterwards, or the next head would start inside it.
  TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel);
  const SimCore::RequestResult result =
      core_.Request(*c, received, object ? std::string_view(object->ReadAhead()) : std::string_view());
  if (!result.keepReading) return;
  if (result.bodyBytes > 0 && object)
    object->TakeReadAhead(static_cast<size_t>(std::min<int64_t>(result.bodyBytes, object->ReadAheadLength())));
  ReadNext(channel);
}

void SimServer::ReadNext(IDnChannel* channel) {
  try {
    http_.RequestHttpHeader(channel, nullptr, kHeaderReadSize);
  } catch (const std::exception&) {
    // The requestor is off: the server is stopping and closes every channel itself.
  }
}

void SimServer::Gone(IDnChannel* channel, bool closeIt) {
  if (SimConnection* c = ConnectionOf(channel)) core_.Closed(*c);
  if (!closeIt) return;
  try {
    tcp_.Close(channel, nullptr, true);
  } catch (const std::exception&) {
    // The requestor is off: the reactor closes what is left when it stops.
  }
}

void SimServer::Send(SimConnection& connection, std::string bytes, SendMode mode) {
  auto* channel = static_cast<IDnChannel*>(connection.tag);
  void* key = mode == SendMode::Drip ? &kDripKey : mode == SendMode::ThenClose ? &kCloseKey : nullptr;
  try {
    tcp_.WriteString(channel, key, std::move(bytes));
  } catch (const std::exception&) {
    // The requestor is off: the server is stopping and closes every channel itself.
  }
}

void SimServer::Reset(SimConnection& connection) {
  auto* channel = static_cast<IDnChannel*>(connection.tag);
  TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel);
  if (!object) return;
  // A zero linger makes the close send RST instead of FIN. The dialogue calls this only
  // while the connection is open and before any close of ours, so the descriptor is still
  // this connection's.
  const int fd = platform::NativeDescriptor(object->Socket());
  if (fd >= 0) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  object->CloseSocket(true);
  try {
    // The close request takes the channel off the reactor.
    tcp_.Close(channel, nullptr, true);
  } catch (const std::exception&) {
  }
}
