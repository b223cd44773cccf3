#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "platform/CompletionPort.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;
using looptest::Dequeue;
using looptest::Dequeued;

namespace {

constexpr uintptr_t kKey = 0x5eed;

class OverlappedIoTest : public ::testing::Test {
protected:
  void SetUp() override {
    descriptors_ = looptest::CountOpenDescriptors();
    listener_ = std::make_unique<looptest::PlainListener>();
    port_ = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
    ASSERT_NE(port_, 0u);
    ASSERT_TRUE(pair_.Open(*listener_, port_, kKey));
  }
  void TearDown() override {
    pair_.Close();
    CloseCompletionPort(port_);
    listener_.reset();
    EXPECT_EQ(looptest::CountOpenDescriptors(), descriptors_) << "a descriptor leaked";
  }

  // Fills the kernel's buffers until a send goes pending; the pending send's record is
  // pendingSend_. Sends that completed at once have their packets dequeued here.
  void MakeSendPending() {
    static const std::vector<uint8_t> chunk(256 * 1024, 'x');
    for (int i = 0; i < 1000; ++i) {
      pendingSend_ = Overlapped{};
      if (WSASend(pair_.socket, chunk.data(), static_cast<uint32_t>(chunk.size()), &pendingSend_) != 0) {
        ASSERT_EQ(LastError(), kErrorIoPending);
        return;
      }
      ASSERT_TRUE(Dequeue(port_).ok);
    }
    FAIL() << "the send never went pending";
  }

  std::string ReadPeer(size_t count) {
    std::string got;
    char buf[4096];
    while (got.size() < count && looptest::WaitFor(pair_.peer, POLLIN)) {
      const ssize_t n = ::recv(pair_.peer, buf, std::min(sizeof buf, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  int descriptors_ = 0;
  std::unique_ptr<looptest::PlainListener> listener_;
  PortHandle port_ = 0;
  looptest::ConnectedPair pair_;
  Overlapped pendingSend_;
};

TEST_F(OverlappedIoTest, ASendThatCompletesAtOnceStillArrivesAsOnePacket) {
  const std::string text = "GET / HTTP/1.1\r\n\r\n";
  Overlapped record;
  ASSERT_EQ(WSASend(pair_.socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &record), 0);
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &record);
  EXPECT_EQ(d.bytes, text.size());
  EXPECT_EQ(d.key, kKey);
  EXPECT_EQ(ReadPeer(text.size()), text);
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError) << "exactly one packet per send";
}

// With the skip mode, a success at once is the caller's to handle: no packet, the result in
// the record; what goes pending still completes through the port.
TEST_F(OverlappedIoTest, WithSkipModeASuccessAtOnceQueuesNoPacketButAPendingReceiveStillDoes) {
  ASSERT_TRUE(SetFileCompletionNotificationModes(pair_.socket, kSkipPortOnSuccess));
  const std::string text = "GET / HTTP/1.1\r\n\r\n";
  Overlapped sent;
  ASSERT_EQ(WSASend(pair_.socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sent), 0);
  EXPECT_EQ(sent.internal, 0u);
  EXPECT_EQ(sent.internalHigh, text.size());
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError) << "no packet for a send that finished at once";
  EXPECT_EQ(ReadPeer(text.size()), text);

  uint8_t buf[64] = {};
  Overlapped received;
  ASSERT_NE(WSARecv(pair_.socket, buf, sizeof buf, &received), 0);
  ASSERT_EQ(LastError(), kErrorIoPending);
  ASSERT_EQ(::send(pair_.peer, "abc", 3, 0), 3);
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &received);
  EXPECT_EQ(d.bytes, 3u);

  // A receive that finds bytes already there finishes at once as well.
  ASSERT_EQ(::send(pair_.peer, "defg", 4, 0), 4);
  ASSERT_TRUE(looptest::Eventually([&] {
    Overlapped again;
    const int rc = WSARecv(pair_.socket, buf, sizeof buf, &again);
    if (rc != 0) {
      // Still on its way through loopback: the receive went pending; take its packet.
      const Dequeued late = Dequeue(port_);
      return late.ok && late.bytes == 4u;
    }
    return again.internalHigh == 4u;
  }));
  EXPECT_FALSE(SetFileCompletionNotificationModes(kInvalidSocket, kSkipPortOnSuccess));
}

// Descriptors watched by every epoll set of the process ("tfd:" lines of their fdinfo).
size_t WatchedDescriptors() {
  size_t watched = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    FILE* info = std::fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "r");
    if (info == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, info) != nullptr) watched += std::strncmp(line, "tfd:", 4) == 0;
    std::fclose(info);
  }
  return watched;
}

// A socket joins its port's epoll set only when an operation first has to wait: a connection
// whose sends and receives succeed as they are tried costs the port nothing, and one that
// waits is watched from then on until it closes.
TEST_F(OverlappedIoTest, ASocketIsWatchedFromItsFirstWaitUntilItCloses) {
  const size_t before = WatchedDescriptors();
  const std::string text = "GET / HTTP/1.1\r\n\r\n";
  Overlapped sent;
  ASSERT_EQ(WSASend(pair_.socket, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sent), 0);
  ASSERT_TRUE(Dequeue(port_).ok);
  EXPECT_EQ(WatchedDescriptors(), before) << "associated and sending at once: not watched yet";

  uint8_t buf[64] = {};
  for (int round = 0; round < 2; ++round) {
    Overlapped received;
    ASSERT_NE(WSARecv(pair_.socket, buf, sizeof buf, &received), 0);
    ASSERT_EQ(LastError(), kErrorIoPending);
    EXPECT_EQ(WatchedDescriptors(), before + 1) << "round " << round;
    ASSERT_EQ(::send(pair_.peer, "abc", 3, 0), 3);
    const Dequeued d = Dequeue(port_);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.overlapped, &received);
    EXPECT_EQ(d.bytes, 3u);
  }
  pair_.Close();
  EXPECT_EQ(WatchedDescriptors(), before);
}

TEST_F(OverlappedIoTest, APendingReceiveCompletesWhenThePeerWrites) {
  uint8_t buf[64] = {};
  Overlapped record;
  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &record), kSocketError);
  ASSERT_EQ(LastError(), kErrorIoPending);
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError) << "nothing has arrived yet";

  ASSERT_EQ(::send(pair_.peer, "hello", 5, 0), 5);
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &record);
  EXPECT_EQ(d.bytes, 5u);
  EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
}

// The eventfd is for dequeuers that sleep. The thread that finishes a ready socket queues
// the packet itself and is awake to take it, so it must not wake itself; a post from another
// thread must still wake it, and no round may lose a packet.
TEST_F(OverlappedIoTest, OnlyAPostFromAnotherThreadWakesASleepingDequeuer) {
  uint8_t buf[64] = {};
  Overlapped received, posted;
  enum Source { kPeerWrites, kOtherThreadPosts, kBoth };
  for (Source source : {kPeerWrites, kOtherThreadPosts, kBoth, kPeerWrites}) {
    const uint64_t wakesBefore = CompletionPortWakeCount(port_);
    if (source != kOtherThreadPosts) {
      ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &received), kSocketError);
      ASSERT_EQ(LastError(), kErrorIoPending);
    }
    const size_t expected = source == kBoth ? 2 : 1;
    std::vector<Dequeued> got;
    std::thread dequeuer([&] {
      while (got.size() < expected) {
        got.push_back(Dequeue(port_));
        if (!got.back().ok) return;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it fall asleep
    if (source != kOtherThreadPosts) {
      EXPECT_EQ(::send(pair_.peer, "hello", 5, 0), 5);
    }
    if (source != kPeerWrites) {
      EXPECT_TRUE(PostQueuedCompletionStatus(port_, 7, kKey, &posted));
    }
    dequeuer.join();  // a lost wake-up shows as a dequeue that gave up
    ASSERT_EQ(got.size(), expected) << "source " << source;
    for (const Dequeued& d : got) {
      EXPECT_TRUE(d.ok) << "source " << source << ": error " << d.error;
    }
    if (source == kPeerWrites) {
      EXPECT_EQ(CompletionPortWakeCount(port_) - wakesBefore, 0u) << "the dequeuer woke itself for its own packet";
    }
  }
}

TEST_F(OverlappedIoTest, AReceiveOfDataAlreadyThereCompletesAtOnce) {
  ASSERT_EQ(::send(pair_.peer, "abc", 3, 0), 3);
  uint8_t buf[64];
  Overlapped record;
  // The bytes may still be on their way through loopback: either outcome is one packet.
  const int rc = WSARecv(pair_.socket, buf, sizeof buf, &record);
  if (rc != 0) {
    ASSERT_EQ(LastError(), kErrorIoPending);
  }
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, 3u);
}

TEST_F(OverlappedIoTest, ThePeersCloseEndsAReceiveWithZeroBytes) {
  // One receive outstanding when the peer closes, one issued after it.
  uint8_t buf[64];
  Overlapped first, second;
  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &first), kSocketError);
  ::close(pair_.peer);
  pair_.peer = -1;
  Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &first);
  EXPECT_EQ(d.bytes, 0u);

  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &second), 0);
  d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &second);
  EXPECT_EQ(d.bytes, 0u);
}

TEST_F(OverlappedIoTest, ThePeersResetFailsThePendingReceive) {
  uint8_t buf[64];
  Overlapped record;
  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &record), kSocketError);
  linger abortive{1, 0};
  ::setsockopt(pair_.peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(pair_.peer);
  pair_.peer = -1;
  const Dequeued d = Dequeue(port_);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.overlapped, &record);
  EXPECT_EQ(d.error, kWsaEconnreset);
  EXPECT_EQ(d.key, kKey);
}

TEST_F(OverlappedIoTest, ClosingCompletesEveryOutstandingOperationWith995AndClosesTheDescriptor) {
  MakeSendPending();
  uint8_t buf[64];
  Overlapped receive;
  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &receive), kSocketError);
  ASSERT_EQ(LastError(), kErrorIoPending);
  const int fd = NativeDescriptor(pair_.socket);

  ASSERT_EQ(closesocket(pair_.socket), 0);
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "the descriptor is still open";

  std::vector<Overlapped*> aborted;
  for (int i = 0; i < 2; ++i) {
    const Dequeued d = Dequeue(port_);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, kErrorOperationAborted);
    EXPECT_EQ(d.key, kKey);
    aborted.push_back(d.overlapped);
  }
  EXPECT_TRUE((aborted == std::vector<Overlapped*>{&receive, &pendingSend_}) ||
              (aborted == std::vector<Overlapped*>{&pendingSend_, &receive}));
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError);
  pair_.socket = kInvalidSocket;
}

TEST_F(OverlappedIoTest, AStaleHandleFailsWith10038AndNeverTouchesTheConnectionThatReusedItsSlot) {
  const SocketHandle stale = pair_.socket;
  const int oldFd = NativeDescriptor(stale);
  pair_.Close();
  looptest::ConnectedPair fresh;
  ASSERT_TRUE(fresh.Open(*listener_, port_, kKey + 1));
  // Freed slots and descriptor numbers are reused first, which is what makes this a test.
  EXPECT_EQ(static_cast<uint32_t>(fresh.socket), static_cast<uint32_t>(stale));
  EXPECT_EQ(NativeDescriptor(fresh.socket), oldFd);
  EXPECT_NE(fresh.socket, stale);

  uint8_t buf[16] = {};
  Overlapped record;
  SocketAddress address = looptest::Loopback(listener_->port());
  NetworkEvents events;
  const WsaEvent event = WSACreateEvent();
  const std::vector<std::pair<const char*, std::function<int()>>> staleCalls = {
      {"WSASend", [&] { return WSASend(stale, buf, sizeof buf, &record); }},
      {"WSARecv", [&] { return WSARecv(stale, buf, sizeof buf, &record); }},
      {"shutdown", [&] { return shutdown(stale, 2); }},
      {"SetNoDelay", [&] { return SetNoDelay(stale, true); }},
      {"SetReuseAddr", [&] { return SetReuseAddr(stale, true); }},
      {"bind", [&] { return bind(stale, address); }},
      {"listen", [&] { return listen(stale, 5); }},
      {"getsockname", [&] { return getsockname(stale, address); }},
      {"WSAConnect", [&] { return WSAConnect(stale, address); }},
      {"WSAEventSelect", [&] { return WSAEventSelect(stale, event, kFdConnect); }},
      {"WSAEnumNetworkEvents", [&] { return WSAEnumNetworkEvents(stale, event, events); }},
      {"AcceptEx", [&] { return AcceptEx(stale, fresh.socket, &record); }},
      {"GetAcceptExSockaddrs", [&] { return GetAcceptExSockaddrs(stale, address, address); }},
      {"closesocket", [&] { return closesocket(stale); }},
  };
  for (const auto& [name, call] : staleCalls) {
    SetLastError(0);
    EXPECT_EQ(call(), kSocketError) << name;
    EXPECT_EQ(LastError(), kWsaEnotsock) << name;
  }
  EXPECT_EQ(NativeDescriptor(stale), -1);
  EXPECT_EQ(CreateIoCompletionPort(stale, port_, 1, 1), 0u);
  WSACloseEvent(event);

  // The new connection saw none of it: no packet, still open, still talking.
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError);
  ASSERT_EQ(WSASend(fresh.socket, reinterpret_cast<const uint8_t*>("ok"), 2, &record), 0);
  const Dequeued d = Dequeue(port_);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.key, kKey + 1);
  char got[2];
  ASSERT_TRUE(looptest::WaitFor(fresh.peer, POLLIN));
  EXPECT_EQ(::recv(fresh.peer, got, 2, 0), 2);
  fresh.Close();
}

TEST_F(OverlappedIoTest, ALargeSendCompletesInPartsThatAddUpToTheWhole) {
  constexpr size_t kSize = 8 * 1024 * 1024;
  std::vector<uint8_t> data(kSize);
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  std::vector<uint8_t> received;
  std::thread reader([&] {
    std::vector<uint8_t> buf(64 * 1024);
    while (received.size() < kSize && looptest::WaitFor(pair_.peer, POLLIN)) {
      const ssize_t n = ::recv(pair_.peer, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      received.insert(received.end(), buf.begin(), buf.begin() + n);
    }
  });
  // Re-issue the rest after every packet, as the write request does.
  size_t sent = 0;
  int packets = 0;
  Overlapped record;
  while (sent < kSize) {
    record = Overlapped{};
    const int rc = WSASend(pair_.socket, data.data() + sent, static_cast<uint32_t>(kSize - sent), &record);
    if (rc != 0) {
      ASSERT_EQ(LastError(), kErrorIoPending);
    }
    const Dequeued d = Dequeue(port_);
    ASSERT_TRUE(d.ok) << "error " << d.error;
    ASSERT_EQ(d.overlapped, &record);
    ASSERT_GT(d.bytes, 0u);
    sent += d.bytes;
    ++packets;
  }
  reader.join();
  EXPECT_EQ(sent, kSize);
  EXPECT_GE(packets, 1);
  ASSERT_EQ(received.size(), kSize);
  EXPECT_TRUE(received == data);
}

TEST_F(OverlappedIoTest, ImmediateFailuresQueueNoPacket) {
  uint8_t buf[16] = {};
  Overlapped first, second;
  // A second receive while one is outstanding.
  ASSERT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &first), kSocketError);
  EXPECT_EQ(WSARecv(pair_.socket, buf, sizeof buf, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEalready);
  // A send after our own shutdown of the sending side.
  ASSERT_EQ(shutdown(pair_.socket, 1), 0);
  EXPECT_EQ(WSASend(pair_.socket, buf, sizeof buf, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEshutdown);
  // A socket without a port has nowhere to send its result.
  const SocketHandle loose = WSASocket();
  EXPECT_EQ(WSARecv(loose, buf, sizeof buf, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEinval);
  EXPECT_EQ(WSASend(pair_.socket, buf, sizeof buf, nullptr), kSocketError);
  EXPECT_EQ(LastError(), kWsaEfault);
  closesocket(loose);
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError);
  // The first receive is still outstanding on this frame's record and buffer: the close
  // ends it here, not in TearDown once they are gone.
  pair_.Close();
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.overlapped == &first) << "the first receive did not end with the close";
  EXPECT_EQ(d.error, kErrorOperationAborted);
}

TEST_F(OverlappedIoTest, AZeroLengthSendCompletesWithZeroBytes) {
  Overlapped record;
  ASSERT_EQ(WSASend(pair_.socket, nullptr, 0, &record), 0);
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &record);
  EXPECT_EQ(d.bytes, 0u);
}

TEST_F(OverlappedIoTest, SocketOptionsReachTheKernel) {
  const int fd = NativeDescriptor(pair_.socket);
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(SetNoDelay(pair_.socket, true), 0);
  ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  EXPECT_NE(value, 0);
  ASSERT_EQ(SetNoDelay(pair_.socket, false), 0);
  ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(SetReuseAddr(pair_.socket, true), 0);
  ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &length);
  EXPECT_NE(value, 0);
  EXPECT_EQ(shutdown(pair_.socket, 7), kSocketError);
  EXPECT_EQ(LastError(), kWsaEinval);
}

}  // namespace
