/*
 * Gives engine tests a working engine over loopback sockets. SetUp wires a logger, a 16-thread
 * executor, a reactor and a TCP and an HTTP requestor, and routes every handler call into the
 * event log. It also opens a listener on a free loopback port. Connect and ConnectUnregistered
 * make an engine channel connected to that listener and hand back the accepted peer socket, which
 * the Peer helpers then drive directly. TearDown switches the parts off in reverse order.
 */
#include "tcp_test_rig.h"

#include <fcntl.h>

#include "engine/DnTcpChannel.h"

void TcpEngineRig::SetUp() {
  // Every level is kept, and lines are appended under a mutex because handlers log from pool
  // threads.
  logger.SetMinLevel(llTrivial);
  logger.OnLogMessage = [this](TDnLogLevel, const std::string& msg) {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    logLines.push_back(msg);
  };
  logger.SetActive(true);
  // The pool size is fixed before the pool is switched on.
  executor.UseFixedPool(16);
  executor.Logger.Set(&logger);
  executor.SwitchPool(true);
  reactor.Executor.Set(&executor);
  reactor.Logger.Set(&logger);
  reactor.OnTimeOut = [this](TDnThreadContext*, IDnChannel* ch) { log.Add({"timeout", ch}); };
  reactor.SetActive(true);
  // Both requestors get the same reactor, logger and executor; the casts give the initializer list
  // one common element type.
  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&tcp), static_cast<TDnTcpAbstractRequestor*>(&http)}) {
    r->Reactor.Set(&reactor);
    r->Logger.Set(&logger);
    r->Executor.Set(&executor);
  }
  // Line and header records take the channel's read-ahead and last receive time as the handler
  // found them, and each record's thread defaults to the one the handler ran on.
  auto readAhead = [this](IDnChannel* ch) { return Object(ch)->ReadAhead(); };
  tcp.OnWrite = [this](TDnThreadContext*, IDnChannel* ch, void* key, const char*, uint32_t size) {
    log.Add({"write", ch, key, size});
  };
  tcp.OnError = [this](TDnThreadContext*, IDnChannel* ch, void* key, uint32_t error) {
    log.Add({"error", ch, key, 0, error});
  };
  tcp.OnCloseError = [this](TDnThreadContext*, IDnChannel* ch, void* key, uint32_t error) {
    log.Add({"closeError", ch, key, 0, error});
  };
  tcp.OnClose = [this](TDnThreadContext*, IDnChannel* ch, void* key) { log.Add({"close", ch, key}); };
  tcp.OnClientClose = [this](TDnThreadContext*, IDnChannel* ch, void* key) { log.Add({"clientClose", ch, key}); };
  tcp.OnLineRead = [this, readAhead](TDnThreadContext*, IDnChannel* ch, void* key, const std::string& line, bool eol) {
    log.Add({"line", ch, key, 0, 0, line, eol, readAhead(ch), Object(ch)->LastReceiveMicros()});
  };
  http.OnHttpHeader = [this, readAhead](TDnThreadContext*, IDnChannel* ch, void* key, const std::string& text, bool eom) {
    log.Add({"header", ch, key, 0, 0, text, eom, readAhead(ch), Object(ch)->LastReceiveMicros()});
  };
  // HTTP transport errors and client closes are logged under the same kinds as the TCP
  // requestor's, so counts by kind include both.
  http.OnTcpError = [this](TDnThreadContext*, IDnChannel* ch, void* key, uint32_t error) {
    log.Add({"error", ch, key, 0, error});
  };
  http.OnTcpClientClose = [this](TDnThreadContext*, IDnChannel* ch, void* key) { log.Add({"clientClose", ch, key}); };
  tcp.SetActive(true);
  http.SetActive(true);

  // The address is zeroed apart from family and loopback, so port 0 lets the kernel pick a free
  // port, read back by getsockname.
  listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listenFd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listenFd, 512), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  listenPort = ntohs(addr.sin_port);
}

// Requestors stop before the reactor and executor they use; the logger goes last so late messages
// are still delivered.
void TcpEngineRig::TearDown() {
  http.SetActive(false);
  tcp.SetActive(false);
  reactor.SetActive(false);
  executor.SwitchPool(false);
  logger.SetActive(false);
  if (listenFd >= 0) ::close(listenFd);
}

// The channel is added to the reactor only once its connect has completed.
TDnPtr<IDnChannel> TcpEngineRig::Connect(int& peerFd) {
  TDnPtr<IDnChannel> channel = ConnectUnregistered(peerFd);
  reactor.AddChannel(channel.get());
  return channel;
}

// Connect is non-blocking: a nonzero return must be would-block, and the connect event is polled
// without waiting, inside WaitUntil's limit, until it signals with no error. The event is then
// deselected and closed before the peer end is accepted.
TDnPtr<IDnChannel> TcpEngineRig::ConnectUnregistered(int& peerFd) {
  TDnPtr<IDnChannel> channel = reactor.MakeChannel("127.0.0.1", listenPort);
  TDnTcpChannel* ch = Object(channel.get());
  const platform::WsaEvent event = platform::WSACreateEvent();
  platform::WSAEventSelect(ch->Socket(), event, platform::kFdConnect);
  if (platform::WSAConnect(ch->Socket(), ch->RemoteAddress()) != 0) {
    EXPECT_EQ(platform::LastError(), platform::kWsaEwouldblock);
    EXPECT_TRUE(WaitUntil([&] { return platform::WSAWaitForMultipleEvents(1, &event, false, 0) == 0; }));
    platform::NetworkEvents events;
    EXPECT_EQ(platform::WSAEnumNetworkEvents(ch->Socket(), event, events), 0);
    EXPECT_EQ(events.connectError, 0u);
  }
  platform::WSAEventSelect(ch->Socket(), event, 0);
  platform::WSACloseEvent(event);
  peerFd = ::accept(listenFd, nullptr, nullptr);
  EXPECT_GE(peerFd, 0);
  return channel;
}

TDnTcpChannel* TcpEngineRig::Object(IDnChannel* channel) {
  return TDnTcpChannel::FromInterface(channel);
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed engine side into an error instead of
// SIGPIPE, and any non-positive return fails the test.
void TcpEngineRig::PeerSend(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

// Polls in 100 ms slices and never reads past the requested count, so later bytes stay in the
// socket; it stops at end of stream, an error or the deadline, and may return less than asked.
std::string TcpEngineRig::PeerReceive(int fd, size_t bytes, int seconds) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[65536];
  while (out.size() < bytes && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, bytes - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Also returns whatever arrived when the deadline passes before the engine closes its side.
std::string TcpEngineRig::PeerReceiveUntilClosed(int fd, int seconds) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
