/*
 * Tests the platform completion port. Packets, either posted directly or produced by socket
 * operations, queue on a port and are taken out one at a time or in batches, in the order they
 * were queued. The fixture opens an empty port and checks at tear-down that the descriptor count
 * is back where it started. Tests that close the port themselves set port_ to 0 so TearDown does
 * not close it again. Cases cover time-outs, failed receives, wake-ups across threads, closing
 * with sleepers or queued packets, stale handles, bad arguments and the rules for associating
 * sockets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "platform/CompletionPort.h"
#include "platform/Sync.h"
#include "platform/WinSockErrors.h"

using namespace platform;
using looptest::Dequeue;
using looptest::Dequeued;

namespace {

class CompletionPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    descriptors_ = looptest::CountOpenDescriptors();
    // An invalid socket with port 0 asks for a new, empty port.
    port_ = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
    ASSERT_NE(port_, 0u);
  }
  void TearDown() override {
    if (port_ != 0) CloseCompletionPort(port_);
    EXPECT_EQ(looptest::CountOpenDescriptors(), descriptors_) << "a descriptor leaked";
  }

  PortHandle port_ = 0;
  int descriptors_ = 0;
};

TEST_F(CompletionPortTest, PostedPacketsComeOutInOrderWithTheirValues) {
  Overlapped records[3];
  // Record i is posted with bytes 10+i and key 100+i, so record 2 carries 12 and 102 and any
  // reordering or mix-up shows in the checks.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, 10 + i, 100 + i, &records[i]));
  // A packet with zeros and no record goes in last, after the three records.
  ASSERT_TRUE(PostQueuedCompletionStatus(port_, 0, 0, nullptr));
  for (uint32_t i = 0; i < 3; ++i) {
    const Dequeued d = Dequeue(port_, 0);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, 10 + i);
    EXPECT_EQ(d.key, 100 + i);
    EXPECT_EQ(d.overlapped, &records[i]);
  }
  // The all-zero packet (the reactor's shutdown packet) is a successful dequeue.
  const Dequeued last = Dequeue(port_, 0);
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(last.overlapped, nullptr);
  EXPECT_EQ(last.bytes, 0u);
}

TEST_F(CompletionPortTest, ADequeueThatTimesOutCarriesNoPacketAnd258) {
  // Both an immediate poll (0) and a short wait (30) must fail with kWaitTimeoutError. The outputs
  // are preset to non-zero values to show that a time-out overwrites overlapped with null.
  for (uint32_t timeout : {0u, 30u}) {
    uint32_t bytes = 1;
    uintptr_t key = 1;
    Overlapped dummy;
    Overlapped* overlapped = &dummy;
    EXPECT_FALSE(GetQueuedCompletionStatus(port_, bytes, key, overlapped, timeout));
    EXPECT_EQ(overlapped, nullptr) << "timeout " << timeout;
    EXPECT_EQ(LastError(), kWaitTimeoutError) << "timeout " << timeout;
  }
}

TEST_F(CompletionPortTest, ABatchTakeHandsOverPacketsInOrderUpToItsSize) {
  Overlapped records[5];
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, 10 + i, 100 + i, &records[i]));
  // The array has room for kMaxPacketsPerTake, but each take asks for at most 3, so five queued
  // packets come out as 3 and then 2.
  QueuedCompletion taken[kMaxPacketsPerTake];
  std::vector<QueuedCompletion> all;
  for (size_t expected : {3u, 2u}) {
    const size_t n = GetQueuedCompletionStatusEx(port_, taken, 3, 0);
    ASSERT_EQ(n, expected);
    all.insert(all.end(), taken, taken + n);
  }
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].bytes, 10 + i);
    EXPECT_EQ(all[i].key, 100 + i);
    EXPECT_EQ(all[i].overlapped, &records[i]);
    EXPECT_EQ(all[i].error, 0u);
  }
  // Nothing left: a time-out, like the one-packet dequeue.
  EXPECT_EQ(GetQueuedCompletionStatusEx(port_, taken, 3, 20), 0u);
  EXPECT_EQ(LastError(), kWaitTimeoutError);
}

TEST_F(CompletionPortTest, ABatchTakeSleepsUntilAPostAndCarriesFailedOperations) {
  // A receive that fails (the peer resets) comes out of a batch take with its error.
  looptest::PlainListener listener;
  looptest::ConnectedPair pair;
  ASSERT_TRUE(pair.Open(listener, port_, 7));
  uint8_t buffer[16];
  Overlapped receive;
  // Nothing was sent yet, so the receive must pend with kErrorIoPending.
  ASSERT_EQ(WSARecv(pair.socket, buffer, sizeof buffer, &receive), kSocketError);
  ASSERT_EQ(LastError(), kErrorIoPending);
  // The reset comes 20 ms later from another thread, so the batch take must already be asleep and
  // be woken by the failed receive's packet.
  std::thread resetter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Lingering on with a zero time makes close send a reset rather than an orderly end, which
    // turns the pending receive into kWsaEconnreset.
    linger abortive{1, 0};
    ::setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(pair.peer);
    // Setting peer to -1 keeps pair.Close from closing that descriptor a second time.
    pair.peer = -1;
  });
  QueuedCompletion taken[4];
  const size_t n = GetQueuedCompletionStatusEx(port_, taken, 4, 5000);
  resetter.join();
  // Room was given for four packets, but only the failed receive may come out.
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(taken[0].overlapped, &receive);
  EXPECT_EQ(taken[0].key, 7u);
  EXPECT_EQ(taken[0].error, kWsaEconnreset);
  pair.Close();
}

// Four threads wait for go and then post 2000 packets each, 8000 in all. The main thread dequeues
// and tallies every record, so a lost or doubled packet shows as a tally other than one.
TEST_F(CompletionPortTest, PostsFromSeveralThreadsWakeASleepingDequeuer) {
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 2000;
  std::vector<Overlapped> records(kThreads * kPostsEach);
  std::vector<int> seen(records.size(), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPostsEach; ++i) {
        PostQueuedCompletionStatus(port_, 1, static_cast<uintptr_t>(t), &records[t * kPostsEach + i]);
        // Now and then let the dequeuer drain and fall asleep again, so that wake-ups are needed.
        if (i % 256 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  go = true;
  size_t received = 0;
  while (received < records.size()) {
    const Dequeued d = Dequeue(port_);  // blocks in the kernel until a post wakes it
    ASSERT_TRUE(d.ok) << "no packet within the patience limit after " << received;
    // The pointer's distance from records.data() is the record's index. For example, thread 2's
    // post 5 is 2*2000+5 = 4005.
    ++seen[d.overlapped - records.data()];
    ++received;
  }
  for (auto& poster : posters) poster.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "record " << i;
  // Once every record has been seen, no extra packet may remain.
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError);
}

TEST_F(CompletionPortTest, TwoSleepingDequeuersBothGetPacketsPostedBackToBack) {
  // Each dequeuer holds on to its packet until both have one, so the second packet can only
  // arrive through the other dequeuer being woken.
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> taken{0};
    std::atomic<int> failures{0};
    // A dequeue that fails, or a wait for the other thread's packet that runs past kPatienceMs,
    // counts as a failure.
    auto dequeuer = [&] {
      if (!Dequeue(port_).ok) {
        ++failures;
        return;
      }
      ++taken;
      if (!looptest::Eventually([&] { return taken.load() == 2; })) ++failures;
    };
    std::thread a(dequeuer), b(dequeuer);
    // Even rounds pause so that both threads are likely asleep before the posts. Odd rounds post
    // at once, which also covers posts that arrive before a dequeuer waits.
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let them fall asleep
    Overlapped records[2];
    PostQueuedCompletionStatus(port_, 1, 1, &records[0]);
    PostQueuedCompletionStatus(port_, 1, 1, &records[1]);
    a.join();
    b.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;
  }
}

TEST_F(CompletionPortTest, ClosingAPortWakesItsSleepingDequeuerWithAnError) {
  std::atomic<bool> returned{false};
  Dequeued result;
  std::thread dequeuer([&] {
    // With kInfinite, only the close can end this wait.
    result = Dequeue(port_, kInfinite);
    returned = true;
  });
  // Wait until it has had every chance to fall asleep; the outcome is the same either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(CloseCompletionPort(port_));
  // closed keeps the old handle so the test can check that posting to it fails.
  const PortHandle closed = port_;
  port_ = 0;
  ASSERT_TRUE(looptest::Eventually([&] { return returned.load(); }));
  dequeuer.join();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.overlapped, nullptr);
  EXPECT_EQ(result.error, kErrorInvalidHandle);
  EXPECT_FALSE(PostQueuedCompletionStatus(closed, 0, 0, nullptr));
}

TEST_F(CompletionPortTest, ClosingHandsOverThePacketsStillQueuedAndLaterPostsFail) {
  Overlapped records[3];
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, i, 100 + i, &records[i]));
  std::vector<QueuedCompletion> leftovers;
  // Given a vector, CloseCompletionPort hands back the packets still queued, in posting order,
  // with no error set.
  ASSERT_TRUE(CloseCompletionPort(port_, &leftovers));
  const PortHandle closed = port_;
  port_ = 0;
  ASSERT_EQ(leftovers.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(leftovers[i].overlapped, &records[i]);
    EXPECT_EQ(leftovers[i].bytes, i);
    EXPECT_EQ(leftovers[i].key, 100 + i);
    EXPECT_EQ(leftovers[i].error, 0u);
  }
  EXPECT_FALSE(PostQueuedCompletionStatus(closed, 1, 1, &records[0])) << "a post after the close must fail";
}

TEST_F(CompletionPortTest, AStaleHandleNeverReachesThePortThatTookItsPlace) {
  const PortHandle old = port_;
  ASSERT_TRUE(CloseCompletionPort(old));
  // The new port must get a different handle, so calls on the old one fail with
  // kErrorInvalidHandle. The final check shows that the post aimed at the old handle did not land
  // in the new port.
  port_ = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
  ASSERT_NE(port_, 0u);
  EXPECT_NE(port_, old);
  Overlapped record;
  EXPECT_FALSE(PostQueuedCompletionStatus(old, 1, 1, &record));
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  EXPECT_FALSE(CloseCompletionPort(old));
  EXPECT_EQ(Dequeue(old, 0).error, kErrorInvalidHandle);
  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError) << "the stale post landed in the new port";
}

TEST_F(CompletionPortTest, BadArgumentsAreRefused) {
  // Joining an invalid socket to an existing port is refused with kErrorInvalidParameter. Handle 0
  // is refused by each call that takes a port.
  EXPECT_EQ(CreateIoCompletionPort(kInvalidSocket, port_, 0, 1), 0u);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
  EXPECT_FALSE(PostQueuedCompletionStatus(0, 0, 0, nullptr));
  EXPECT_EQ(Dequeue(0, 0).error, kErrorInvalidHandle);
  EXPECT_FALSE(CloseCompletionPort(0));
}

TEST_F(CompletionPortTest, SocketAssociationRules) {
  looptest::PlainListener listener;
  const SocketHandle s = WSASocket();
  ASSERT_NE(s, kInvalidSocket);
  EXPECT_EQ(CreateIoCompletionPort(s, port_, 5, 1), port_);
  // A socket already on a port cannot be added again, even under another key.
  EXPECT_EQ(CreateIoCompletionPort(s, port_, 6, 1), 0u) << "a socket belongs to one port";
  EXPECT_EQ(LastError(), kErrorInvalidParameter);

  // A socket and no port: a new port with the socket in it.
  const SocketHandle t = WSASocket();
  // A socket with port 0 gets a new port of its own, and that socket then cannot also join port_.
  const PortHandle own = CreateIoCompletionPort(t, 0, 9, 1);
  ASSERT_NE(own, 0u);
  EXPECT_NE(own, port_);
  EXPECT_EQ(CreateIoCompletionPort(t, port_, 9, 1), 0u);

  ASSERT_EQ(closesocket(s), 0);
  // A closed socket can no longer be associated, and the refusal reports kWsaEnotsock.
  EXPECT_EQ(CreateIoCompletionPort(s, port_, 5, 1), 0u);
  EXPECT_EQ(LastError(), kWsaEnotsock);
  EXPECT_EQ(closesocket(t), 0);
  EXPECT_TRUE(CloseCompletionPort(own));
}

}  // namespace
