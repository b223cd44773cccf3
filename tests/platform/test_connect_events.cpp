/*
 * Exercises the connect-event calls the way a connect watcher uses them. Each PendingConnect ties
 * an event to a socket, starts a non-blocking connect, and later reads and clears the connect's
 * outcome. WatchUntilAllFinished polls the events of the unfinished connects in windows of at most
 * 63 without waiting, inside looptest::Eventually, finishing at most one connect per window on
 * each pass. The fixture compares the open descriptor count before and after each test, so every
 * socket and event a test creates must be closed by its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "LoopbackSockets.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;

namespace {

// One connect as the connect watcher drives it: event tied, non-blocking connect started.
struct PendingConnect {
  SocketHandle socket = kInvalidSocket;
  WsaEvent event = kInvalidEvent;
  uint32_t startError = 0;  // 0 connected at once, 10035 in progress, else failed at once
  bool finished = false;
  NetworkEvents outcome;

  // The event is selected for kFdConnect before the connect starts, so a connect that completes
  // quickly still has an event to signal.
  void Start(uint16_t port) {
    socket = WSASocket();
    event = WSACreateEvent();
    ASSERT_NE(socket, kInvalidSocket);
    ASSERT_NE(event, kInvalidEvent);
    ASSERT_EQ(WSAEventSelect(socket, event, kFdConnect), 0);
    startError = WSAConnect(socket, looptest::Loopback(port)) == 0 ? 0 : LastError();
  }
  void Finish() {
    // Reading the outcome clears it. Selecting with a mask of 0 then detaches the event from the
    // socket, and finished keeps the connect out of later polls.
    ASSERT_EQ(WSAEnumNetworkEvents(socket, event, outcome), 0);
    ASSERT_EQ(WSAEventSelect(socket, event, 0), 0);
    finished = true;
  }
  void Close() {
    closesocket(socket);
    WSACloseEvent(event);
  }
};

// Polls the events in windows of 63 without waiting, finishing one connect per poll, until
// every connect has finished or the patience limit passes.
bool WatchUntilAllFinished(std::vector<PendingConnect>& connects) {
  return looptest::Eventually([&] {
    std::vector<PendingConnect*> open;
    for (auto& c : connects)
      if (!c.finished) open.push_back(&c);
    // With 150 open connects, the windows start at 0, 63 and 126 and hold 63, 63 and 24 events.
    for (size_t start = 0; start < open.size(); start += 63) {
      const size_t n = std::min<size_t>(63, open.size() - start);
      std::vector<WsaEvent> window;
      for (size_t k = 0; k < n; ++k) window.push_back(open[start + k]->event);
      // A result below n is taken as the index of a signalled event in this window. A timeout
      // finishes nothing on this pass, and the next pass of Eventually polls again.
      const uint32_t r = WSAWaitForMultipleEvents(static_cast<uint32_t>(n), window.data(), false, 0);
      EXPECT_NE(r, kWsaWaitFailed);
      if (r < n) open[start + r]->Finish();
    }
    // The check covers the whole vector, so connects that were marked finished before the watch
    // began also count.
    return std::all_of(connects.begin(), connects.end(), [](const PendingConnect& c) { return c.finished; });
  });
}

class ConnectEventsTest : public ::testing::Test {
protected:
  void SetUp() override { descriptors_ = looptest::CountOpenDescriptors(); }
  void TearDown() override { EXPECT_EQ(looptest::CountOpenDescriptors(), descriptors_) << "a descriptor leaked"; }
  int descriptors_ = 0;
};

TEST_F(ConnectEventsTest, AConnectToAListeningPortEndsWithoutErrorAndIsReportedOnce) {
  looptest::PlainListener listener;
  std::vector<PendingConnect> connects(1);
  connects[0].Start(listener.port());
  // A connect to a loopback listener may complete at once or go pending; both are accepted.
  ASSERT_TRUE(connects[0].startError == 0 || connects[0].startError == kWsaEwouldblock) << connects[0].startError;
  ASSERT_TRUE(WatchUntilAllFinished(connects));
  EXPECT_EQ(connects[0].outcome.events, kFdConnect);
  EXPECT_EQ(connects[0].outcome.connectError, 0u);
  // Reading the outcome cleared it.
  NetworkEvents again;
  // A second read with nothing new in between must report no events.
  ASSERT_EQ(WSAEnumNetworkEvents(connects[0].socket, connects[0].event, again), 0);
  EXPECT_EQ(again.events, 0u);
  connects[0].Close();
}

TEST_F(ConnectEventsTest, AConnectToAPortNobodyListensOnEndsWith10061) {
  looptest::PlainListener boundOnly(false);  // bound and silent: the kernel refuses connects
  std::vector<PendingConnect> connects(1);
  connects[0].Start(boundOnly.port());
  // The refusal may come straight from the connect call or later through the event; both paths
  // must give kWsaEconnrefused.
  if (connects[0].startError == kWsaEwouldblock) {
    ASSERT_TRUE(WatchUntilAllFinished(connects));
    EXPECT_EQ(connects[0].outcome.events, kFdConnect);
    EXPECT_EQ(connects[0].outcome.connectError, kWsaEconnrefused);
  } else {
    EXPECT_EQ(connects[0].startError, kWsaEconnrefused);
  }
  connects[0].Close();
}

TEST_F(ConnectEventsTest, ManyPendingConnectsAreAllWatchedAcrossWindows) {
  looptest::PlainListener listener(true, 512);
  looptest::PlainListener refusing(false);
  std::vector<PendingConnect> connects(150);
  // Every index with i % 3 == 2 goes to the refusing port, so 50 of the 150 connects are refused
  // and 100 are accepted.
  for (size_t i = 0; i < connects.size(); ++i) connects[i].Start(i % 3 == 2 ? refusing.port() : listener.port());
  for (auto& c : connects) {
    // Connects that settled at start are marked finished by hand and keep their start error as the
    // outcome, so the loop at the end can check every connect the same way.
    if (c.startError == 0 || c.startError == kWsaEconnrefused) {
      c.finished = true;
      c.outcome.connectError = c.startError;
    } else {
      ASSERT_EQ(c.startError, kWsaEwouldblock);
    }
  }
  ASSERT_TRUE(WatchUntilAllFinished(connects));
  for (size_t i = 0; i < connects.size(); ++i) {
    EXPECT_EQ(connects[i].outcome.connectError, i % 3 == 2 ? kWsaEconnrefused : 0u) << "connect " << i;
    connects[i].Close();
  }
}

TEST_F(ConnectEventsTest, TheEventOfAClosedSocketNeverReportsTheConnectionThatReusedItsNumber) {
  looptest::PlainListener listener;
  // A connect that stays pending: the listener's accept queue is full (one connection that
  // nobody accepts), so the kernel drops further SYNs.
  looptest::PlainListener full(true, 0);
  const int filler = looptest::PlainConnect(full.port());
  ASSERT_GE(filler, 0);
  PendingConnect stale;
  stale.Start(full.port());
  ASSERT_EQ(stale.startError, kWsaEwouldblock);
  // The native number is kept so the test can prove the fresh socket reuses it. The stale event
  // stays open after its socket closes.
  const int staleFd = NativeDescriptor(stale.socket);
  ASSERT_EQ(closesocket(stale.socket), 0);

  PendingConnect fresh;
  fresh.Start(listener.port());
  ASSERT_EQ(NativeDescriptor(fresh.socket), staleFd) << "the number was not reused; the test proves nothing";
  // one holds a copy of fresh that shares its socket and event, so closing one[0] also releases
  // fresh's handles.
  std::vector<PendingConnect> one{fresh};
  ASSERT_TRUE(WatchUntilAllFinished(one));
  ASSERT_EQ(one[0].outcome.connectError, 0u);

  // The stale event reports (its socket is gone) but the outcome it gives is "not a socket",
  // never the other connection's success.
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &stale.event, false, 0), kWsaWaitEvent0);
  NetworkEvents outcome;
  EXPECT_EQ(WSAEnumNetworkEvents(stale.socket, stale.event, outcome), kSocketError);
  EXPECT_EQ(LastError(), kWsaEnotsock);
  WSACloseEvent(stale.event);
  one[0].Close();
  ::close(filler);
}

TEST_F(ConnectEventsTest, WaitingRefusesBadArgumentsAndTimesOut) {
  const WsaEvent idle = WSACreateEvent();
  const SocketHandle unconnected = WSASocket();
  ASSERT_EQ(WSAEventSelect(unconnected, idle, kFdConnect), 0);
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &idle, false, 0), kWsaWaitTimeout) << "no connect was started";
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &idle, false, 5), kWsaWaitTimeout);
  // Sixty-five copies of the same event, one more than the call accepts.
  std::vector<WsaEvent> tooMany(65, idle);
  EXPECT_EQ(WSAWaitForMultipleEvents(65, tooMany.data(), false, 0), kWsaWaitFailed);
  EXPECT_EQ(WSAWaitForMultipleEvents(0, &idle, false, 0), kWsaWaitFailed);
  ASSERT_TRUE(WSACloseEvent(idle));
  // The second close of the same event fails, and a wait on the closed event then fails with
  // kErrorInvalidHandle.
  EXPECT_FALSE(WSACloseEvent(idle));
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &idle, false, 0), kWsaWaitFailed);
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  closesocket(unconnected);
}

}  // namespace
