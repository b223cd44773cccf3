// A graceful close against peers that do not play along: one that ignores the FIN and keeps
// sending, one that never answers it, one that resets the connection while the close drains.
// Each close must end by itself and be reported once, with the right kind of event.
// Also the process-wide budget of bytes held by unfinished header reads.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/DnHttpRequest.h"
#include "engine/DnTcpChannel.h"
#include "tcp_test_rig.h"

namespace {

// Sends to fd until stop is set or the engine's side is gone.
class EndlessSender {
public:
  explicit EndlessSender(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~EndlessSender() {
    stop_ = true;
    thread_.join();
  }
  size_t Sent() const { return sent_.load(); }

private:
  void Run() {
    const std::string chunk(1024, 'h');
    while (!stop_) {
      const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

}  // namespace

using BoundedClose = TcpEngineRig;

TEST_F(BoundedClose, ADrainAgainstAPeerThatKeepsSendingEndsAfterItsByteBound) {
  int peer = -1;
  auto channel = Connect(peer);
  {
    EndlessSender sender(peer);
    tcp.Close(channel.get(), nullptr, false);
    ASSERT_TRUE(log.WaitCount(1, "close", 8)) << "the drain went on after " << sender.Sent() << " bytes";
  }
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_EQ(log.Count("closeError"), 0u);
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  EXPECT_EQ(log.Count(), 1u);
  ::close(peer);
}

// The same rig with the reactor's timers ticking every 50 ms: the drain's deadline of ten
// tacts comes after half a second instead of ten.
class BoundedCloseShortTact : public TcpEngineRig {
protected:
  void SetUp() override {
    reactor.SetTactMilliseconds(50);
    TcpEngineRig::SetUp();
  }
};

TEST_F(BoundedCloseShortTact, ADrainAgainstAPeerThatNeverAnswersTheFinEndsAtItsDeadline) {
  int peer = -1;
  auto channel = Connect(peer);
  const auto started = std::chrono::steady_clock::now();
  tcp.Close(channel.get(), nullptr, false);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  const auto took = std::chrono::steady_clock::now() - started;
  // Not before the deadline (a tact's rounding aside): the drain waited for the FIN.
  const auto tact = std::chrono::milliseconds(reactor.TactMilliseconds());
  EXPECT_GE(took, (TDnTcpCloseRequest::kMaxDrainTacts - 1) * tact);
  // The bounded close is a close, not a failed one.
  EXPECT_EQ(log.Count("closeError"), 0u);
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  ::close(peer);
}

TEST_F(BoundedClose, AResetDuringTheDrainIsReportedAsACloseError) {
  int peer = -1;
  auto channel = Connect(peer);
  tcp.Close(channel.get(), nullptr, false);
  EXPECT_EQ(PeerReceiveUntilClosed(peer), "");  // the FIN has arrived: the drain runs
  const linger hard{1, 0};
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(peer);  // RST
  ASSERT_TRUE(log.WaitCount(1, "closeError"));
  EXPECT_EQ(log.Of("closeError")[0].error, platform::kWsaEconnreset);
  EXPECT_EQ(log.Count("close"), 0u);
  EXPECT_TRUE(channel->IsClosed());
  EXPECT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
}

// Two clients each within the reader's own caps, but together past the process's budget: the
// one that crosses it gets its head as too long, and the budget is whole again afterwards.
TEST_F(BoundedClose, HeaderReadsThatTogetherCrossTheHeldByteBudgetAreCutShort) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  const int64_t before = TDnReadHttpHeader::HeldBytes();
  TDnReadHttpHeader::SetHeldBytesLimit(before + static_cast<int64_t>(head.size()) + 101000);
  int peerA = -1, peerB = -1;
  auto a = Connect(peerA);
  auto b = Connect(peerB);
  http.RequestHttpHeader(a.get(), reinterpret_cast<void*>(1), 1024);
  http.RequestHttpHeader(b.get(), reinterpret_cast<void*>(2), 1024);
  PeerSend(peerA, head + std::string(99000, 'a'));
  EXPECT_TRUE(WaitUntil([&] { return TDnReadHttpHeader::HeldBytes() >= before + 99000; }));
  EXPECT_EQ(log.Count("header"), 0u);  // A waits for the rest of its body
  PeerSend(peerB, head + std::string(4000, 'b'));
  ASSERT_TRUE(log.WaitCount(1, "header"));
  const SeenEvent cut = log.Of("header")[0];
  EXPECT_EQ(cut.key, reinterpret_cast<void*>(2));
  EXPECT_FALSE(cut.eol);
  // A, within the budget on its own, finishes normally once its body is whole.
  PeerSend(peerA, std::string(1000, 'a'));
  ASSERT_TRUE(log.WaitCount(2, "header"));
  EXPECT_TRUE(log.Of("header")[1].eol);
  EXPECT_TRUE(WaitUntil([&] { return TDnReadHttpHeader::HeldBytes() == before; }));
  TDnReadHttpHeader::SetHeldBytesLimit(INT64_MAX);
  ::close(peerA);
  ::close(peerB);
}
