// Races between issuing threads, a closing thread and the dequeuing thread. Each issue that
// reports "completed" or "pending" must produce exactly one packet, every other issue none,
// whoever wins; run under ThreadSanitizer as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "platform/CompletionPort.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;

namespace {

constexpr int kWorkers = 3;
constexpr int kRoundsPerWorker = 40;
constexpr int kIssuesPerRound = 40;    // rounds the worker ends itself
constexpr int kMaxIssuesPerRound = 20000;  // rounds that wait for the closer (bounded)
constexpr int kRecordsPerWorker = 8000;

// One record per issue, never reused, so a packet names its issue exactly.
struct IssueRecord {
  Overlapped overlapped;
  uint8_t buffer[512];
  std::atomic<int> expected{0};  // 1 once an issue with this record promised a packet
  std::atomic<int> packets{0};
  std::atomic<uint32_t> issueResult{0};  // 0 completed at once, 997 pending
};

TEST(SocketRaces, SendsReceivesAndClosesFromSeveralThreadsWhileOneThreadDequeues) {
  const int descriptors = looptest::CountOpenDescriptors();
  auto listenerOwner = std::make_unique<looptest::PlainListener>(true, 256);
  looptest::PlainListener& listener = *listenerOwner;
  const PortHandle port = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
  ASSERT_NE(port, 0u);

  std::vector<std::unique_ptr<IssueRecord[]>> records;
  for (int w = 0; w < kWorkers; ++w) records.emplace_back(new IssueRecord[kRecordsPerWorker]);
  std::atomic<SocketHandle> current[kWorkers];
  for (auto& c : current) c = kInvalidSocket;
  std::atomic<bool> workersDone{false};
  std::atomic<bool> stopDequeuer{false};
  std::atomic<int> strayPackets{0};
  std::atomic<int> closesByCloser{0};
  std::atomic<int> abortedPackets{0};

  // The dequeuing thread: maps each packet back to its record.
  std::thread dequeuer([&] {
    while (!stopDequeuer.load()) {
      uint32_t bytes;
      uintptr_t key;
      Overlapped* overlapped;
      const bool ok = GetQueuedCompletionStatus(port, bytes, key, overlapped, 20);
      if (overlapped == nullptr) continue;
      if (!ok && LastError() == kErrorOperationAborted) ++abortedPackets;
      if (key >= kWorkers) {
        ++strayPackets;
        continue;
      }
      auto* base = reinterpret_cast<uint8_t*>(records[key].get());
      const auto offset = reinterpret_cast<uint8_t*>(overlapped) - base;
      if (offset < 0 || offset >= static_cast<ptrdiff_t>(sizeof(IssueRecord) * kRecordsPerWorker) ||
          offset % sizeof(IssueRecord) != 0) {
        ++strayPackets;
        continue;
      }
      ++records[key][offset / sizeof(IssueRecord)].packets;
    }
  });

  // The closing thread: closes whatever socket a worker is using at random moments.
  std::thread closer([&] {
    std::mt19937 random(7);
    while (!workersDone.load()) {
      const int w = static_cast<int>(random() % kWorkers);
      const SocketHandle s = current[w].load();
      if (s != kInvalidSocket && random() % 2 == 0 && closesocket(s) == 0) ++closesByCloser;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  std::vector<std::thread> workers;
  std::atomic<int> setupFailures{0};
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      static const uint8_t payload[4096] = {};
      std::mt19937 random(100 + w);
      int next = 0;
      for (int round = 0; round < kRoundsPerWorker; ++round) {
        looptest::ConnectedPair pair;
        {
          // Accepting on the shared plain listener is serialised among workers.
          static std::mutex acceptLock;
          std::lock_guard<std::mutex> guard(acceptLock);
          if (!pair.Open(listener, port, static_cast<uintptr_t>(w))) {
            ++setupFailures;
            pair.Close();
            continue;
          }
        }
        ::fcntl(pair.peer, F_SETFL, O_NONBLOCK);
        current[w] = pair.socket;
        // Odd rounds are ended by the closer: issue until the handle goes stale.
        const bool waitForCloser = round % 2 == 1;
        const int limit = waitForCloser ? kMaxIssuesPerRound : kIssuesPerRound;
        bool closedUnderUs = false;
        for (int i = 0; i < limit && !closedUnderUs && next + 2 <= kRecordsPerWorker; ++i) {
          // A record is used up only by an issue that promised a packet.
          IssueRecord& send = records[w][next];
          const int sendRc = WSASend(pair.socket, payload, 1 + random() % sizeof payload, &send.overlapped);
          const uint32_t sendResult = sendRc == 0 ? 0 : LastError();
          if (sendRc == 0 || sendResult == kErrorIoPending) {
            send.issueResult = sendResult;
            send.expected = 1;
            ++next;
          }
          IssueRecord& receive = records[w][next];
          const int recvRc = WSARecv(pair.socket, receive.buffer, sizeof receive.buffer, &receive.overlapped);
          const uint32_t recvResult = recvRc == 0 ? 0 : LastError();
          if (recvRc == 0 || recvResult == kErrorIoPending) {
            receive.issueResult = recvResult;
            receive.expected = 1;
            ++next;
          }
          for (uint32_t result : {sendResult, recvResult}) {
            if (result == kWsaEnotsock) closedUnderUs = true;
            EXPECT_TRUE(result == 0 || result == kErrorIoPending || result == kWsaEnotsock ||
                        result == kWsaEalready || result == kWsaEconnreset)
                << result;
          }
          // The peer sometimes talks and sometimes drains, so operations finish on every path.
          char scratch[8192];
          if (random() % 3 == 0) (void)!::send(pair.peer, scratch, 1 + random() % 600, MSG_NOSIGNAL);
          if (random() % 2 == 0) (void)!::recv(pair.peer, scratch, sizeof scratch, 0);
          if (waitForCloser) std::this_thread::yield();
        }
        current[w] = kInvalidSocket;
        closesocket(pair.socket);  // may lose to the closer: then it reports 10038
        pair.socket = kInvalidSocket;
        pair.Close();
      }
    });
  for (auto& t : workers) t.join();
  workersDone = true;
  closer.join();

  // Every socket is closed, so every outstanding operation has been aborted into the port.
  const bool settled = looptest::Eventually([&] {
    for (int w = 0; w < kWorkers; ++w)
      for (int i = 0; i < kRecordsPerWorker; ++i)
        if (records[w][i].packets.load() != records[w][i].expected.load()) return false;
    return true;
  });
  stopDequeuer = true;
  dequeuer.join();

  EXPECT_EQ(setupFailures.load(), 0);
  EXPECT_TRUE(settled);
  EXPECT_EQ(strayPackets.load(), 0);
  int issued = 0;
  for (int w = 0; w < kWorkers; ++w)
    for (int i = 0; i < kRecordsPerWorker; ++i) {
      const IssueRecord& r = records[w][i];
      issued += r.expected.load();
      ASSERT_EQ(r.packets.load(), r.expected.load())
          << "worker " << w << " issue " << i << " issue result " << r.issueResult.load();
    }
  EXPECT_GT(issued, 0);
  EXPECT_GT(closesByCloser.load(), 0) << "the closer never won a race; the test proved little";
  EXPECT_GT(abortedPackets.load(), 0) << "no close caught an operation outstanding";
  CloseCompletionPort(port);
  listenerOwner.reset();
  EXPECT_EQ(looptest::CountOpenDescriptors(), descriptors) << "a descriptor leaked";
}

}  // namespace
