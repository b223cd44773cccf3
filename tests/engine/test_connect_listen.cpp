// Outbound connects through the connecter's watcher and inbound ones through the listener,
// on loopback.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "support/Ipv6Loopback.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpConnect.h"
#include "engine/DnTcpConnecter.h"
#include "engine/DnTcpListener.h"
#include "platform/WinSockErrors.h"
#include "ExecutorTestSupport.h"
#include "tcp_test_rig.h"
#include "platform/ProcessInfo.h"
#include "support/LoopbackPort.h"

namespace {

// The process runs out of descriptors while this lives: the soft limit is lowered just above
// the highest open descriptor and every one left under it is taken. Release gives them all
// back and restores the limit (so does the destructor, also when a test fails).
class DescriptorFamine {
public:
  DescriptorFamine() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (dirent* e = readdir(d)) highest = std::max(highest, atoi(e->d_name));
      closedir(d);
    }
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 32);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorFamine() { Release(); }
  void Release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool Taken() const { return !held_.empty() && errno == EMFILE; }

private:
  rlimit saved_{};
  std::vector<int> held_;
};

// A listening socket that never accepts and whose queue is full: the kernel drops further
// SYNs, so connects to it stay pending.
class StalledPeer {
public:
  StalledPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Fill the accept queue with blocking connects that complete.
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~StalledPeer() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }

private:
  int fd_;
  uint16_t port_;
  std::vector<int> fillers_;
};

class Connects : public TcpEngineRig {
protected:
  void SetUp() override {
    TcpEngineRig::SetUp();
    connecter.Reactor.Set(&reactor);
    connecter.Logger.Set(&logger);
    connecter.Executor.Set(&executor);
    connecter.OnConnect = [this](TDnThreadContext*, IDnChannel* ch, void* key, const std::string& ip, uint16_t port) {
      log.Add({"connect", ch, key, port, 0, ip});
    };
    connecter.OnError = [this](TDnThreadContext*, IDnChannel* ch, void* key, uint32_t error) {
      log.Add({"connectError", ch, key, 0, error});
    };
    connecter.SetActive(true);
  }
  void TearDown() override {
    connecter.SetActive(false);
    TcpEngineRig::TearDown();
  }
  TDnPtr<IDnChannel> Start(uint16_t port, void* key = nullptr, uint32_t timeOut = 0) {
    auto channel = reactor.MakeChannel("127.0.0.1", port);
    connecter.Connect(channel.get(), key, timeOut);
    return channel;
  }
  TDnTcpConnecter connecter;
};

TEST_F(Connects, ConnectToAListeningPortReportsAddressAndPort) {
  auto channel = Start(listenPort, reinterpret_cast<void*>(7));
  ASSERT_TRUE(log.WaitCount(1, "connect"));
  auto e = log.Of("connect")[0];
  EXPECT_EQ(e.text, "127.0.0.1");
  EXPECT_EQ(e.size, listenPort);
  EXPECT_EQ(e.key, reinterpret_cast<void*>(7));
  EXPECT_EQ(reactor.ChannelCount(), 1);
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
}

TEST_F(Connects, AConnectToIpv6LoopbackReportsTheAddressWithoutBrackets) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  const int server = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin6_port);
  // Both ways of writing it reach the same peer.
  for (const char* text : {"::1", "[::1]"}) {
    auto channel = reactor.MakeChannel(text, port);
    connecter.Connect(channel.get(), nullptr, 0);
  }
  ASSERT_TRUE(log.WaitCount(2, "connect"));
  for (auto& e : log.Of("connect")) {
    EXPECT_EQ(e.text, "::1");
    EXPECT_EQ(e.size, port);
  }
  EXPECT_EQ(log.Of("connectError").size(), 0u);
  ::close(server);
}

TEST_F(Connects, ClosedPortIsRefusedAndTheChannelIsRegisteredAllTheSame) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);  // a port nobody listens on
  auto channel = Start(ntohs(addr.sin_port));
  ASSERT_TRUE(log.WaitCount(1, "connectError"));
  EXPECT_EQ(log.Of("connectError")[0].error, platform::kWsaEconnrefused);
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 1; }));
}

TEST_F(Connects, TimeOutEndsAConnectToAPeerThatNeverAnswersExactlyOnce) {
  StalledPeer stalled;
  auto channel = Start(stalled.Port(), nullptr, 2);
  ASSERT_TRUE(log.WaitCount(1, "connectError", 15));
  EXPECT_EQ(log.Of("connectError")[0].error, platform::kWsaEtimedout);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(reactor.ChannelCount(), 1);
}

TEST_F(Connects, LaterWindowsFinishWhileEarlierConnectsStillWait) {
  StalledPeer stalled;
  std::vector<TDnPtr<IDnChannel>> waiting, quick;
  for (int i = 0; i < 130; ++i) waiting.push_back(Start(stalled.Port()));
  for (int i = 0; i < 70; ++i) quick.push_back(Start(listenPort));
  ASSERT_TRUE(log.WaitCount(70, "connect"));
  EXPECT_EQ(log.Count("connectError"), 0u);
  for (auto& ch : quick) tcp.Close(ch.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(70, "close"));
}

TEST_F(Connects, SwitchingOffWithPendingConnectsReportsNothingAndLeaksNothing) {
  const size_t before = platform::OpenDescriptorCount();
  {
    StalledPeer stalled;
    std::vector<TDnPtr<IDnChannel>> pending;
    for (int i = 0; i < 20; ++i) pending.push_back(Start(stalled.Port()));
    connecter.SetActive(false);
    EXPECT_EQ(reactor.ChannelCount(), 20);  // registered all the same
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.Count(), 0u);
    reactor.CloseAllChannels();
    for (auto& ch : pending) tcp.Close(ch.get(), nullptr, true);
    ASSERT_TRUE(log.WaitCount(20, "close"));
  }
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return platform::OpenDescriptorCount() <= before; }));
}

// A burst of connects started under a batch: the ones that finished inside the connect call
// are held and reach the handlers only when the batch is flushed (or fills up, or ends); a
// connect that goes pending is finished by the watcher as before. A batch for another
// executor holds nothing.
TEST_F(Connects, ABatchHoldsTheConnectsThatFinishedAtOnceUntilItIsFlushed) {
  StalledPeer stalled;
  std::vector<TDnPtr<IDnChannel>> channels;
  TDnThreadExecutor elsewhere;
  {
    TDnConnectPostBatch notOurs(&elsewhere);
    TDnConnectPostBatch batch(&executor);
    channels.push_back(Start(stalled.Port()));
    for (int i = 0; i < 5; ++i) channels.push_back(Start(listenPort));
    const size_t held = batch.HeldCount();
    ASSERT_GT(held, 0u) << "no loopback connect finished at once; the test proves nothing";
    ASSERT_LE(held, 5u);
    EXPECT_EQ(notOurs.HeldCount(), 0u);
    // Only what the watcher finished has been reported.
    ASSERT_TRUE(log.WaitCount(5 - held, "connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.Count("connect"), 5 - held);
    batch.Flush();
    EXPECT_EQ(batch.HeldCount(), 0u);
    ASSERT_TRUE(log.WaitCount(5, "connect"));

    // Past its limit a batch posts by itself; what is left goes when it ends.
    for (size_t i = 0; i < TDnConnectPostBatch::kLimit + 8; ++i) {
      channels.push_back(Start(listenPort));
      EXPECT_LT(batch.HeldCount(), TDnConnectPostBatch::kLimit);
    }
  }
  ASSERT_TRUE(log.WaitCount(5 + TDnConnectPostBatch::kLimit + 8, "connect"));
  EXPECT_EQ(log.Count("connectError"), 0u);
  for (size_t i = 1; i < channels.size(); ++i) tcp.Close(channels[i].get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(channels.size() - 1, "close"));
}

// Registering the channel of a connect that finished inside the connect call fails (here:
// it was registered before, and a socket joins one port only once). Like a failure the
// watcher meets, it is reported as the connect's error; the caller of Connect sees nothing.
TEST_F(Connects, AFailingRegistrationOfAConnectThatFinishedAtOnceIsReportedNotThrown) {
  auto channel = reactor.MakeChannel("127.0.0.1", listenPort);
  reactor.AddChannel(channel.get());
  EXPECT_NO_THROW(connecter.Connect(channel.get(), nullptr, 0));
  ASSERT_TRUE(log.WaitCount(1, "connectError"));
  EXPECT_EQ(log.Of("connectError")[0].error, platform::kErrorInvalidParameter);
  EXPECT_EQ(log.Count("connect"), 0u);
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
}

// The application closes a channel while its connect is pending: registering it fails. The
// watcher must report that connect and keep serving later ones.
TEST_F(Connects, WatcherSurvivesAFailingRegistration) {
  StalledPeer stalled;
  auto doomed = Start(stalled.Port());
  Object(doomed.get())->CloseSocket(true);
  ASSERT_TRUE(log.WaitCount(1, "connectError"));
  EXPECT_EQ(log.Of("connectError")[0].channel, doomed.get());
  {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    EXPECT_FALSE(logLines.empty());
  }
  auto fine = Start(listenPort);
  ASSERT_TRUE(log.WaitCount(1, "connect"));
  tcp.Close(fine.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
}

TEST(ConnecterSetup, NeedsALogger) {
  TDnThreadExecutor executor;
  TDnTcpReactor reactor;
  TDnTcpConnecter connecter;
  connecter.Reactor.Set(&reactor);
  connecter.Executor.Set(&executor);
  try {
    connecter.SetActive(true);
    FAIL() << "expected a configuration error";
  } catch (const EDnException& e) {
    EXPECT_EQ(e.ErrorCode, ErrInvalidConfiguration);
    EXPECT_EQ(e.Details, "TDnTcpConnectWatcher");
  }
  EXPECT_FALSE(connecter.Active());
  EXPECT_THROW(connecter.Connect(nullptr, nullptr, 0), EDnException);
}

class Listens : public TcpEngineRig {
protected:
  void SetUp() override {
    TcpEngineRig::SetUp();
    listener.Reactor.Set(&reactor);
    listener.Executor.Set(&executor);
    listener.Logger.Set(&logger);
    listener.SetAddress("127.0.0.1");
    listener.OnIncoming = [this](TDnThreadContext*, IDnChannel* ch) {
      log.Add({"incoming", ch, nullptr, static_cast<uint32_t>(reactor.ChannelCount()), 0, ch->RemoteAddr()});
    };
  }
  void TearDown() override {
    listener.SetActive(false);
    TcpEngineRig::TearDown();
  }
  static uint16_t FreePort(bool high) { return testsupport::UnusedLoopbackPort(high); }

  static int Dial(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  size_t LogLinesWith(const std::string& part) {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    return static_cast<size_t>(std::count_if(logLines.begin(), logLines.end(),
                                              [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  TDnTcpListener listener;
};

TEST_F(Listens, ThreeClientsAreAcceptedEachAlreadyRegistered) {
  const uint16_t port = FreePort(false);
  listener.Port = static_cast<int16_t>(port);
  listener.SetActive(true);
  int fds[3];
  for (int& fd : fds) fd = Dial(port);
  ASSERT_TRUE(log.WaitCount(3, "incoming"));
  for (auto& e : log.Of("incoming")) {
    EXPECT_EQ(e.text, "127.0.0.1");
    EXPECT_GE(e.size, 1u);
  }
  EXPECT_EQ(reactor.ChannelCount(), 3);
  for (int fd : fds) ::close(fd);
}

TEST_F(Listens, PortAboveSignedRangeBindsAndErrorsShowItSigned) {
  const uint16_t port = FreePort(true);
  ASSERT_GT(port, 32767);
  listener.Port = static_cast<int16_t>(port);
  listener.SetActive(true);
  const int fd = Dial(port);
  ASSERT_TRUE(log.WaitCount(1, "incoming"));
  ::close(fd);

  TDnTcpListener second;
  second.Reactor.Set(&reactor);
  second.Executor.Set(&executor);
  second.SetAddress("127.0.0.1");
  second.Port = static_cast<int16_t>(port);
  // The first listener holds the port, so this bind fails.
  try {
    second.SetActive(true);
    FAIL() << "expected a bind failure";
  } catch (const EDnException& e) {
    EXPECT_EQ(e.Details, "Bind failed. Port is " + std::to_string(static_cast<int16_t>(port)));
    EXPECT_EQ(e.ErrorSubCode, static_cast<int32_t>(platform::kWsaEaddrinuse));
  }
  EXPECT_FALSE(second.Active());
}

TEST_F(Listens, SwitchingOffWithAnAcceptOutstandingReportsNothing) {
  listener.Port = static_cast<int16_t>(FreePort(false));
  listener.SetActive(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.SetActive(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(reactor.ChannelCount(), 0);
}

TEST_F(Listens, OwnChannelFromOnCreateChannelOrTheDefaultWhenItRaises) {
  const uint16_t port = FreePort(false);
  listener.Port = static_cast<int16_t>(port);
  std::atomic<int> calls{0};
  std::atomic<IDnChannel*> made{nullptr};
  listener.OnCreateChannel = [&](TDnThreadContext*, platform::SocketHandle s, const platform::SocketAddress& addr,
                                 TDnTcpReactor* r, TDnPtr<TDnTcpChannel>& out) {
    if (calls.fetch_add(1) == 0) {
      out = DnMake<TDnTcpChannel>(r, s, addr);
      made = static_cast<IDnChannel*>(out.get());
    } else {
      throw std::runtime_error("no channel today");
    }
  };
  listener.SetActive(true);
  const int a = Dial(port);
  ASSERT_TRUE(log.WaitCount(1, "incoming"));
  EXPECT_EQ(log.Of("incoming")[0].channel, made.load());
  const int b = Dial(port);
  ASSERT_TRUE(log.WaitCount(2, "incoming"));
  {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "no channel today"), 1);
  }
  ::close(a);
  ::close(b);
}

TEST_F(Listens, AddressOnlyTakesAddressText) {
  listener.SetAddress("::1");
  EXPECT_EQ(listener.Address(), "::1");
  listener.SetAddress("127.0.0.2");
  EXPECT_EQ(listener.Address(), "127.0.0.2");
  for (const char* bad : {"localhost", "", "255.255.255.255", "300.1.1.1", "::1x", "[::1"}) {
    listener.SetAddress(bad);
    EXPECT_EQ(listener.Address(), "127.0.0.2") << bad;
  }
}

TEST_F(Listens, AListenerOnIpv6LoopbackAcceptsAndNamesItsPeer) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  const uint16_t port = FreePort(false);
  listener.SetAddress("::1");
  listener.Port = static_cast<int16_t>(port);
  listener.SetActive(true);
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(log.WaitCount(1, "incoming"));
  EXPECT_EQ(log.Of("incoming")[0].text, "::1");
  ::close(fd);
}

// A moment without descriptors is no reason to stop accepting: the connection that came
// meanwhile waits in the backlog and is taken once descriptors are free, the error is logged
// once for the whole moment (with its own number, not that of a later clean-up call), and
// accepting goes on as before.
TEST_F(Listens, AMomentWithoutDescriptorsPausesAcceptingUntilTheyAreFree) {
  const uint16_t port = FreePort(false);
  listener.Port = static_cast<int16_t>(port);
  listener.SetActive(true);
  const int first = Dial(port);
  ASSERT_TRUE(log.WaitCount(1, "incoming"));
  const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);  // made while there still is a descriptor
  {
    DescriptorFamine famine;
    ASSERT_TRUE(famine.Taken());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith("10024") > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several retries fail meanwhile
    EXPECT_EQ(log.Count("incoming"), 1u);
  }
  ASSERT_TRUE(log.WaitCount(2, "incoming"));
  const int third = Dial(port);
  ASSERT_TRUE(log.WaitCount(3, "incoming"));
  EXPECT_EQ(LogLinesWith("10024"), 1u);
  EXPECT_EQ(LogLinesWith("10057"), 0u);
  EXPECT_EQ(LogLinesWith("Max loop"), 0u);
  for (int fd : {first, waiting, third}) ::close(fd);
}

// A client already waits when the first accept is issued, so that accept completes at once and
// its completion runs on another worker while the issuing one is still inside the listener.
// The two must not overlap (shown by the thread sanitizer); the connection is taken once.
TEST_F(Listens, AConnectionWaitingForTheFirstAcceptIsTakenOnce) {
  TDnThreadExecutor firstAcceptPool;  // holds the first accept back until the client waits
  firstAcceptPool.UseFixedPool(1);
  firstAcceptPool.SwitchPool(true);
  std::atomic<bool> hold{true};
  auto blocker = DnMake<exectest::TFuncItem>([&](TDnThreadContext*) {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  firstAcceptPool.PostEvent(blocker.get());
  const uint16_t port = FreePort(false);
  listener.Port = static_cast<int16_t>(port);
  listener.Executor.Set(&firstAcceptPool);
  listener.SetActive(true);
  const int client = Dial(port);
  hold = false;
  ASSERT_TRUE(log.WaitCount(1, "incoming"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.Count("incoming"), 1u);
  EXPECT_EQ(LogLinesWith("AcceptEx"), 0u);
  listener.SetActive(false);
  firstAcceptPool.SwitchPool(false);
  ::close(client);
}

// Stopping a server switches its parts off back to back while an accept is in flight. The
// worker that issued the accept ends with the pool, whichever goes first, and the accept's
// completion (run by the pool, or by a worker it starts once switched off) must not reach
// that worker's freed context.
TEST_F(Listens, SwitchingOffListenerAndPoolBackToBackInEitherOrder) {
  struct Order {
    const char* name;
    bool listenerFirst;
  };
  const Order orders[] = {{"listener, then pool", true}, {"pool, then listener", false}};
  executor.SwitchPool(false);
  executor.UseFixedPool(2);
  // Each round has its own listener: its aborted accept may still complete after the round.
  std::vector<std::unique_ptr<TDnTcpListener>> listeners;
  std::atomic<int> incoming{0};
  std::vector<int> clients;
  for (const Order& order : orders) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::string(order.name) + ", round " + std::to_string(round));
      executor.SwitchPool(true);
      auto& l = *listeners.emplace_back(std::make_unique<TDnTcpListener>());
      const uint16_t port = FreePort(false);
      l.Reactor.Set(&reactor);
      l.Executor.Set(&executor);
      l.Logger.Set(&logger);
      l.SetAddress("127.0.0.1");
      l.Port = static_cast<int16_t>(port);
      l.OnIncoming = [&](TDnThreadContext*, IDnChannel*) { incoming.fetch_add(1); };
      l.SetActive(true);
      // One connection, so the accept after it is issued (and its worker pinned) right now.
      const int before = incoming.load();
      clients.push_back(Dial(port));
      ASSERT_TRUE(WaitUntil([&] { return incoming.load() > before; }));
      if (order.listenerFirst) {
        l.SetActive(false);
        executor.SwitchPool(false);
      } else {
        executor.SwitchPool(false);
        l.SetActive(false);
      }
    }
  }
  // Every late completion has been handed on, and has run, before the listeners go: a worker
  // that the switched-off pool started for one ends only when the pool is stopped again.
  reactor.SetActive(false);
  executor.SwitchPool(true);
  executor.SwitchPool(false);
  listeners.clear();
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(LogLinesWith("AcceptEx"), 0u);
}

}  // namespace
