// The reactor's bookkeeping and its time-out path, and the socket library manager.
#include <unistd.h>

#include "engine/DnTcpChannel.h"
#include "engine/DnWinSockMgr.h"
#include "platform/SocketLibrary.h"
#include "tcp_test_rig.h"

namespace {

using Reactor = TcpEngineRig;

// Runs a function on an executor's worker.
class IssueOnWorker final : public TDnObject, public IDnIOResponse {
public:
  explicit IssueOnWorker(std::function<void()> body) : body_(std::move(body)) {}
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext*) override { body_(); }

private:
  std::function<void()> body_;
};

TEST_F(Reactor, ChannelCountFollowsAChannelsLife) {
  int peer = -1;
  TDnPtr<IDnChannel> channel = reactor.MakeChannel("127.0.0.1", listenPort);
  EXPECT_EQ(reactor.ChannelCount(), 0);  // made, not registered
  channel = nullptr;
  channel = Connect(peer);
  EXPECT_EQ(reactor.ChannelCount(), 1);
  EXPECT_THROW(reactor.RemoveChannel(channel.get()), EDnException);  // still open
  tcp.OnClose = [this](TDnThreadContext*, IDnChannel* ch, void* key) {
    // The handler runs while the channel is still registered.
    log.Add({"close", ch, key, static_cast<uint32_t>(reactor.ChannelCount())});
  };
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_EQ(log.Of("close")[0].size, 1u);
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  ::close(peer);
}

TEST_F(Reactor, RemoteAddressIsReported) {
  int peer = -1;
  auto channel = Connect(peer);
  EXPECT_EQ(channel->RemoteAddr(), "127.0.0.1");
  EXPECT_EQ(channel->RemotePort(), listenPort);
  ::close(peer);
}

TEST_F(Reactor, TimeOutFiresOnceForAnIdleReadThenStops) {
  int peer = -1;
  auto channel = Connect(peer);
  Object(channel.get())->SetTimeOut(1);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  ASSERT_TRUE(log.WaitCount(1, "timeout"));
  EXPECT_EQ(log.Of("timeout")[0].channel, channel.get());
  // After a time-out only a brutal close is handled on the channel.
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_EQ(log.Count("header"), 0u);
  EXPECT_EQ(log.Count("timeout"), 1u);
  ::close(peer);
}

TEST_F(Reactor, ActivityKeepsTheTimeOutAway) {
  int peer = -1;
  auto channel = Connect(peer);
  Object(channel.get())->SetTimeOut(2);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  PeerSend(peer, "HTTP/1.1 200 OK\r\n\r\n");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_EQ(log.Count("timeout"), 0u);
  ::close(peer);
}

TEST_F(Reactor, SwitchingOffClosesChannelsWithoutReportingTheirOperations) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  reactor.SetActive(false);
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_EQ(reactor.ChannelCount(), 0);
  EXPECT_EQ(PeerReceiveUntilClosed(peer), "");
  reactor.SetActive(false);  // a second switch-off does nothing
  EXPECT_EQ(log.Count(), 0u);
  // The unreported read must not keep its channel alive (the queue held the request, the
  // request held the channel).
  struct Probe : TDnCustomData {
    explicit Probe(std::atomic<bool>& flag) : flag_(flag) {}
    ~Probe() override { flag_ = true; }
    std::atomic<bool>& flag_;
  };
  std::atomic<bool> freed{false};
  channel->SetCustomData(new Probe(freed));
  channel = nullptr;
  EXPECT_TRUE(freed);
  ::close(peer);
}

TEST_F(Reactor, HandlerExceptionIsLoggedAndTheEngineGoesOn) {
  int peer = -1;
  auto channel = Connect(peer);
  tcp.OnWrite = [](TDnThreadContext*, IDnChannel*, void*, const char*, uint32_t) {
    throw std::runtime_error("handler failed");
  };
  tcp.WriteString(channel.get(), nullptr, "x");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    return !logLines.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    EXPECT_EQ(logLines[0], "handler failed");
  }
  tcp.Close(channel.get(), nullptr, true);
  EXPECT_TRUE(log.WaitCount(1, "close"));
  ::close(peer);
}

// A request pins the worker that issued it until it completes, on the completion thread. The
// pool may be switched off first, which ends that worker and frees its context: the
// completion must let go of its pin all the same, without touching what was freed.
TEST_F(Reactor, ARequestIssuedOnAWorkerCompletesAfterThePoolIsSwitchedOff) {
  int peer = -1;
  auto channel = Connect(peer);
  std::atomic<bool> issued{false};
  auto item = DnMake<IssueOnWorker>([&] {
    http.RequestHttpHeader(channel.get(), nullptr, 1024);
    issued = true;
  });
  executor.PostEvent(item.get());
  ASSERT_TRUE(WaitUntil([&] { return issued.load(); }));
  executor.SetActive(false);
  PeerSend(peer, "HTTP/1.1 200 OK\r\n\r\n");
  // The handler still runs: the switched-off pool starts a worker for it.
  ASSERT_TRUE(log.WaitCount(1, "header"));
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peer);
  // Switched on again, so that the rig's switch-off waits for the worker started meanwhile.
  executor.SetActive(true);
}

TEST(SocketLibraryManager, StartsOnceAndCleansUpOnlyAfterASuccessfulStart) {
  const auto before = platform::SocketLibraryCalls();
  {
    TDnWinSockMgr mgr;
    mgr.SetActive(true);
    mgr.SetActive(true);
    EXPECT_TRUE(mgr.Started());
    mgr.SetActive(false);
    mgr.SetActive(false);
  }
  auto after = platform::SocketLibraryCalls();
  EXPECT_EQ(after.startups - before.startups, 1);
  EXPECT_EQ(after.cleanups - before.cleanups, 1);

  platform::FailNextSocketLibraryStartup(10091);
  {
    TDnWinSockMgr mgr;
    mgr.SetActive(true);
    EXPECT_TRUE(mgr.Active());
    EXPECT_FALSE(mgr.Started());
  }  // destruction switches it off without a cleanup
  const auto last = platform::SocketLibraryCalls();
  EXPECT_EQ(last.startups - after.startups, 1);
  EXPECT_EQ(last.cleanups - after.cleanups, 0);
}

}  // namespace
