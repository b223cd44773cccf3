// Writes and closes over real loopback connections, with a plain socket as the peer.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ExecutorTestSupport.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnThreadExecutor.h"
#include "tcp_test_rig.h"

using WriteAndClose = TcpEngineRig;

TEST_F(WriteAndClose, WritesArriveInOrderAndEachIsReportedOnce) {
  int peer = -1;
  auto channel = Connect(peer);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "message " + std::to_string(i) + "\n";
    expected += piece;
    tcp.WriteString(channel.get(), reinterpret_cast<void*>(uintptr_t(i + 1)), piece);
  }
  EXPECT_EQ(PeerReceive(peer, expected.size()), expected);
  ASSERT_TRUE(log.WaitCount(200, "write"));
  std::vector<int> seen(201, 0);
  for (auto& e : log.Of("write")) seen[reinterpret_cast<uintptr_t>(e.key)]++;
  for (int i = 1; i <= 200; ++i) EXPECT_EQ(seen[i], 1) << "write " << i;
  ::close(peer);
}

// Writes a handler starts that go out at once are finished by that same worker when the
// handler returns: no packet through the port, no second thread woken. Writes started on any
// other thread still complete through the port.
TEST_F(WriteAndClose, WritesAWorkerStartsThatGoOutAtOnceAreFinishedOnThatWorker) {
  int peer = -1;
  auto channel = Connect(peer);
  const uint64_t packetsBefore = reactor.CompletionCount();
  std::atomic<bool> posted{false};
  std::thread::id worker;
  class TWriteItem : public TDnObject, public IDnIOResponse {
  public:
    explicit TWriteItem(std::function<void()> body) : body_(std::move(body)) {}
    TDnPtr<IInterface> GetChannel() override { return nullptr; }
    void CallHandler(TDnThreadContext*) override { body_(); }

  private:
    std::function<void()> body_;
  };
  std::string expected;
  // Few enough that no handler is cut off to the queue (a worker finishes a bounded chain).
  constexpr int kWrites = 8;
  for (int i = 0; i < kWrites; ++i) expected += "piece " + std::to_string(i) + "\n";
  auto item = DnMake<TWriteItem>([&] {
    worker = std::this_thread::get_id();
    for (int i = 0; i < kWrites; ++i)
      tcp.WriteString(channel.get(), reinterpret_cast<void*>(uintptr_t(i + 1)), "piece " + std::to_string(i) + "\n");
    posted = true;
  });
  ASSERT_TRUE(executor.PostEvent(item.get()));
  EXPECT_EQ(PeerReceive(peer, expected.size()), expected);
  ASSERT_TRUE(log.WaitCount(kWrites, "write"));
  ASSERT_TRUE(posted.load());
  const auto writes = log.Of("write");
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(writes[i].key), i + 1) << "in the order started";
    EXPECT_EQ(writes[i].thread, worker) << "write " << i + 1;
  }
  EXPECT_EQ(reactor.CompletionCount(), packetsBefore) << "nothing went through the port";

  // From the test's own thread: through the port, handled on a worker.
  tcp.WriteString(channel.get(), reinterpret_cast<void*>(uintptr_t(99)), "last\n");
  EXPECT_EQ(PeerReceive(peer, 5), "last\n");
  ASSERT_TRUE(log.WaitCount(kWrites + 1, "write"));
  EXPECT_EQ(reactor.CompletionCount(), packetsBefore + 1);
  EXPECT_NE(log.Of("write").back().thread, std::this_thread::get_id());
  ::close(peer);
}

// However many writes one item starts, what it leaves for its end stays within the cap: past
// it, writes that go out at once complete through the port like any other, so a handler that
// keeps a channel's writes coming cannot keep its worker to itself.
TEST_F(WriteAndClose, AnItemLeavesNoMoreThanTheCapForItsEndHoweverManyWritesItStarts) {
  int peer = -1;
  auto channel = Connect(peer);
  const uint64_t packetsBefore = reactor.CompletionCount();
  constexpr int kWrites = 100;
  std::string expected;
  for (int i = 0; i < kWrites; ++i) expected += static_cast<char>('a' + i % 26);
  auto item = DnMake<exectest::TFuncItem>([&](TDnThreadContext*) {
    for (int i = 0; i < kWrites; ++i)
      tcp.WriteString(channel.get(), reinterpret_cast<void*>(uintptr_t(i + 1)), expected.substr(i, 1));
  });
  ASSERT_TRUE(executor.PostEvent(item.get()));
  EXPECT_EQ(PeerReceive(peer, expected.size()), expected);
  ASSERT_TRUE(log.WaitCount(kWrites, "write"));
  std::vector<int> seen(kWrites + 1, 0);
  for (auto& e : log.Of("write")) seen[reinterpret_cast<uintptr_t>(e.key)]++;
  for (int i = 1; i <= kWrites; ++i) EXPECT_EQ(seen[i], 1) << "write " << i;
  // Every write went out at once; those not finished at the item's end came through the port.
  const uint64_t throughThePort = reactor.CompletionCount() - packetsBefore;
  EXPECT_LE(kWrites - throughThePort, kDnMaxItemEndTasks);
  ::close(peer);
}

TEST_F(WriteAndClose, LargeWriteIsReportedOnceWithTheWholeSize) {
  int peer = -1;
  auto channel = Connect(peer);
  std::string big(8 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  tcp.WriteString(channel.get(), nullptr, big);
  EXPECT_EQ(PeerReceive(peer, big.size(), 30), big);
  ASSERT_TRUE(log.WaitCount(1, "write"));
  EXPECT_EQ(log.Of("write")[0].size, big.size());
  EXPECT_EQ(log.Count(), 1u);
  ::close(peer);
}

TEST_F(WriteAndClose, ZeroLengthWriteIsReportedWithSizeZero) {
  int peer = -1;
  auto channel = Connect(peer);
  tcp.WriteString(channel.get(), nullptr, "");
  ASSERT_TRUE(log.WaitCount(1, "write"));
  EXPECT_EQ(log.Of("write")[0].size, 0u);
  ::close(peer);
}

TEST_F(WriteAndClose, GracefulCloseDrainsUntilThePeerCloses) {
  int peer = -1;
  auto channel = Connect(peer);
  ASSERT_EQ(reactor.ChannelCount(), 1);
  tcp.Close(channel.get(), nullptr, false);
  // The engine half-closes: the peer sees the end of the stream but may still send.
  EXPECT_EQ(PeerReceiveUntilClosed(peer), "");
  PeerSend(peer, std::string(5000, 'z'));
  EXPECT_TRUE(channel->IsClosing());
  EXPECT_EQ(log.Count("close"), 0u);
  ::close(peer);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_EQ(log.Count(), 1u);
}

TEST_F(WriteAndClose, BrutalCloseFailsTheOutstandingReadAndClosesAtOnce) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(1), 1024);
  tcp.Close(channel.get(), reinterpret_cast<void*>(2), true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ASSERT_TRUE(log.WaitCount(1, "error"));
  EXPECT_EQ(log.Of("error")[0].key, reinterpret_cast<void*>(1));
  EXPECT_NE(log.Of("error")[0].error, 0u);
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_EQ(PeerReceiveUntilClosed(peer), "");
  EXPECT_EQ(log.Count(), 2u);
  ::close(peer);
}

// A graceful close parked behind a write the peer never drains, then the peer goes away:
// the brutal close must take the slot over, or socket and channel stay open until the
// reactor stops.
TEST_F(WriteAndClose, BrutalCloseTakesOverAParkedGracefulClose) {
  int peer = -1;
  auto channel = Connect(peer);
  tcp.WriteString(channel.get(), reinterpret_cast<void*>(1), std::string(32 * 1024 * 1024, 'q'));
  tcp.Close(channel.get(), reinterpret_cast<void*>(2), false);
  EXPECT_TRUE(channel->IsClosing());
  tcp.Close(channel.get(), reinterpret_cast<void*>(3), true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_EQ(log.Of("close")[0].key, reinterpret_cast<void*>(3));
  ASSERT_TRUE(log.WaitCount(1, "error"));  // the write fails on the closed socket
  EXPECT_EQ(log.Of("error")[0].key, reinterpret_cast<void*>(1));
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_FALSE(channel->IsClosing());
  EXPECT_EQ(log.Count(), 2u);  // the parked close is dropped without a report
  ::close(peer);
}

namespace {
// Holds the channel's exclusive slot until the test finishes it, as a TLS handshake does.
class HeldExclusive : public TDnObject, public IDnIORequest {
public:
  void Execute() override {}
  void ReExecute() override {}
  bool IsComplete() override { return true; }
  bool CompletesAtOnce() override { return false; }
  uint8_t RequestType() override { return kRequestExclusive; }
};
}  // namespace

// A graceful close asked for while another request holds the channel is kept without a
// request of its own until its turn: then it runs as any close, reported under its own key.
TEST_F(WriteAndClose, AGracefulCloseKeptBehindAnExclusiveRequestRunsWhenItFinishes) {
  int peer = -1;
  auto channel = Connect(peer);
  TDnPtr<IDnIORequest> exclusive = DnMake<HeldExclusive>();
  channel->RunRequest(exclusive.get());
  tcp.Close(channel.get(), reinterpret_cast<void*>(7), false);
  tcp.Close(channel.get(), reinterpret_cast<void*>(8), false);  // a second one is ignored
  EXPECT_TRUE(channel->IsClosing());
  EXPECT_EQ(log.Count(), 0u);
  Object(channel.get())->RequestFinished(exclusive.get());
  EXPECT_EQ(PeerReceiveUntilClosed(peer), "");  // the half-close reached the peer
  ::close(peer);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_EQ(log.Of("close")[0].key, reinterpret_cast<void*>(7));
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_FALSE(channel->IsClosing());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_EQ(log.Count(), 1u);
}

// An idle long-poll client parks a graceful close behind the reply it awaits: the reply is
// still read and reported, and the close stays parked after it.
TEST_F(WriteAndClose, AGracefulCloseParkedBehindAReadStaysParkedWhenTheReadCompletes) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(1), 1024);
  tcp.Close(channel.get(), reinterpret_cast<void*>(2), false);
  EXPECT_TRUE(channel->IsClosing());
  PeerSend(peer, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  EXPECT_EQ(log.Of("header")[0].key, reinterpret_cast<void*>(1));
  EXPECT_TRUE(channel->IsClosing());
  EXPECT_FALSE(channel->IsClosed());
  EXPECT_EQ(log.Count("close"), 0u);
  tcp.Close(channel.get(), reinterpret_cast<void*>(3), true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  EXPECT_EQ(log.Of("close")[0].key, reinterpret_cast<void*>(3));
  ::close(peer);
}

TEST_F(WriteAndClose, InactiveRequestorRefusesWork) {
  int peer = -1;
  auto channel = Connect(peer);
  tcp.SetActive(false);
  try {
    tcp.WriteString(channel.get(), nullptr, "x");
    FAIL() << "expected an exception";
  } catch (const EDnException& e) {
    EXPECT_EQ(e.ErrorCode, ErrObjectNotActive);
    EXPECT_STREQ(e.what(), "Object is not active.");
  }
  EXPECT_THROW(tcp.Close(channel.get(), nullptr, true), EDnException);
  http.SetActive(false);
  EXPECT_THROW(http.RequestHttpHeader(channel.get(), nullptr, 1024), EDnException);
  EXPECT_EQ(log.Count(), 0u);
  ::close(peer);
}
