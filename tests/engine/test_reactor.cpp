// The reactor's bookkeeping and its time-out path, and the socket library manager.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// Tells when the channel it is stored with is destroyed.
struct FreedFlag : TDnCustomData {
  explicit FreedFlag(std::atomic<bool>& flag) : flag_(flag) {}
  ~FreedFlag() override { flag_ = true; }
  std::atomic<bool>& flag_;
};

// Channel time-outs of one tact, each case on its own channel and all at once, so that one
// wait of a few tacts serves them all. Every case issues a header read with the channel's
// TimeOut set, which arms the time-out.
TEST_F(Reactor, ChannelTimeOuts) {
  enum Kind {
    kIdleRead,          // fires once; a header arriving afterwards is dropped, not reported
    kActivity,          // header lines trickle in for longer than the time-out: no time-out
                        // until the header is done and the channel falls idle
    kFailedRead,        // the peer resets the connection: the failure stops the time-out
    kStopped,           // stopped at once: never fires
    kArmedAfterAStop,   // stopped, then armed again by hand: fires once
  };
  struct Case {
    const char* name;
    Kind kind;
    size_t timeOuts;
  };
  const std::vector<Case> cases = {
      {"TimeOutFiresOnceForAnIdleReadThenStops", kIdleRead, 1},
      {"ActivityKeepsTheTimeOutAway", kActivity, 1},
      {"AFailedReadStopsTheTimeOut", kFailedRead, 0},
      {"AStoppedTimeOutNeverFires", kStopped, 0},
      {"ArmingAgainAfterAStopFires", kArmedAfterAStop, 1},
  };
  struct Live {
    TDnPtr<IDnChannel> channel;
    int peer = -1;
    std::atomic<bool> freed{false};
  };
  std::vector<Live> live(cases.size());
  auto timeOutsOf = [&](size_t i) {
    size_t n = 0;
    for (const SeenEvent& e : log.Of("timeout")) n += e.channel == live[i].channel.get();
    return n;
  };
  auto seen = [&](size_t i, const std::string& kind) {
    for (const SeenEvent& e : log.Of(kind))
      if (e.channel == live[i].channel.get()) return true;
    return false;
  };
  const std::string headerLine = "X-Wait: 1\r\n";

  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < cases.size(); ++i) {
    live[i].channel = Connect(live[i].peer);
    TDnTcpChannel* ch = Object(live[i].channel.get());
    ch->SetCustomData(new FreedFlag(live[i].freed));
    ch->SetTimeOut(1);
    http.RequestHttpHeader(live[i].channel.get(), nullptr, 1024);
    switch (cases[i].kind) {
      case kActivity: PeerSend(live[i].peer, "HTTP/1.1 200 OK\r\n"); break;
      case kFailedRead: {
        const linger reset{1, 0};
        ::setsockopt(live[i].peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(live[i].peer);
        live[i].peer = -1;
        break;
      }
      case kStopped: ch->StopTimeOut(); break;
      case kArmedAfterAStop:
        ch->StopTimeOut();
        ch->ArmTimeOut(1);
        break;
      default: break;
    }
  }
  const size_t activity = 1;
  // Two seconds of activity, far apart enough for the timer to look several times.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    PeerSend(live[activity].peer, headerLine);
  }
  EXPECT_EQ(timeOutsOf(activity), 0u) << "timed out while the header kept coming";
  PeerSend(live[activity].peer, "\r\n");
  ASSERT_TRUE(WaitUntil([&] { return seen(activity, "header"); })) << cases[activity].name;

  // A header that arrives after the idle read has timed out is not reported.
  const size_t idle = 0;
  ASSERT_TRUE(WaitUntil([&] { return timeOutsOf(idle) == 1; })) << cases[idle].name;
  PeerSend(live[idle].peer, "HTTP/1.1 200 OK\r\n\r\n");

  // The expected time-outs, then long enough that a time-out surviving a failure (re-armed
  // after the failure counted as activity) would have fired too.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].timeOuts) {
      EXPECT_TRUE(WaitUntil([&] { return timeOutsOf(i) >= 1; })) << cases[i].name;
    }
  }
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(4500))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(timeOutsOf(i), cases[i].timeOuts) << cases[i].name;
  EXPECT_FALSE(seen(idle, "header")) << cases[idle].name << ": reported after the time-out";
  const size_t failed = 2;
  EXPECT_TRUE(seen(failed, "error")) << cases[failed].name;
  // The time-out came after the header, once the channel had fallen idle.
  const auto all = log.All();
  size_t headerAt = all.size(), timeOutAt = all.size();
  for (size_t k = 0; k < all.size(); ++k) {
    if (all[k].channel != live[activity].channel.get()) continue;
    if (all[k].kind == "header" && headerAt == all.size()) headerAt = k;
    if (all[k].kind == "timeout" && timeOutAt == all.size()) timeOutAt = k;
  }
  EXPECT_LT(headerAt, timeOutAt) << cases[activity].name;

  // A brutal close still ends every channel, and nothing keeps a channel alive afterwards:
  // not even the read whose completion was dropped after the time-out.
  for (Live& l : live) tcp.Close(l.channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(cases.size(), "close"));
  ASSERT_TRUE(WaitUntil([&] { return reactor.ChannelCount() == 0; }));
  for (size_t i = 0; i < cases.size(); ++i) {
    live[i].channel = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return live[i].freed.load(); }, std::chrono::seconds(2))) << cases[i].name << ": channel kept alive";
    if (live[i].peer >= 0) ::close(live[i].peer);
  }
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

TEST_F(Reactor, ARequestStartedWhileTheReactorSwitchesOffLeaksNothing) {
  // Switching off lets go of the registered channels; the last reference to one of them
  // going runs application code (here: its custom data's destructor) that starts a read on
  // another channel, as a worker still running could at that moment. The read completes at
  // once from the read-ahead, so it posts its own completion, carrying a reference to itself.
  struct StartsARead : TDnCustomData {
    StartsARead(TDnHttpRequestor& http, IDnChannel* other) : http_(http), other_(other) {}
    ~StartsARead() override {
      try {
        http_.RequestHttpHeader(other_.get(), nullptr, 1024);
      } catch (const EDnException&) {
        // The reactor is off: refusing the read is fine, keeping it is not.
      }
    }
    TDnHttpRequestor& http_;
    TDnPtr<IDnChannel> other_;
  };
  int peerA = -1, peerB = -1;
  auto reader = Connect(peerB);
  std::atomic<bool> readerFreed{false};
  reader->SetCustomData(new FreedFlag(readerFreed));
  const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
  Object(reader.get())->AppendReadAhead(reinterpret_cast<const uint8_t*>(header.data()), header.size());
  {
    auto starter = Connect(peerA);
    starter->SetCustomData(new StartsARead(http, reader.get()));
  }
  reactor.SetActive(false);
  EXPECT_EQ(log.Count("header"), 0u);
  reader = nullptr;
  EXPECT_TRUE(readerFreed) << "the read started during the switch-off keeps its channel alive";
  ::close(peerA);
  ::close(peerB);
}

TEST_F(Reactor, ArmingATimeOutWhileTheReactorStopsIsHarmless) {
  // A worker may arm a channel's time-out while the reactor is being switched off: the
  // arming must neither reach a timer that is going away nor fail.
  for (int round = 0; round < 10; ++round) {
    if (!reactor.Active()) reactor.SetActive(true);
    TDnPtr<IDnChannel> channel = reactor.MakeChannel("127.0.0.1", listenPort);
    std::atomic<bool> stop{false};
    std::atomic<int> armed{0};
    std::atomic<int> failures{0};
    std::thread armer([&] {
      while (!stop) {
        try {
          Object(channel.get())->ArmTimeOut(60);
          ++armed;
        } catch (...) {
          ++failures;
        }
      }
    });
    EXPECT_TRUE(WaitUntil([&] { return armed.load() > 100; }));
    reactor.SetActive(false);
    stop = true;
    armer.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
  }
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

TEST_F(Reactor, CompletionThreadSurvivesAnyExceptionARequestThrows) {
  // A read that completes at once and then throws something that is no std::exception.
  struct ThrowingRead : TDnTcpRequest {
    using TDnTcpRequest::TDnTcpRequest;
    void Execute() override {
      TDnTcpRequest::Execute();
      PostCompletion(1);
    }
    bool IsComplete() override {
      TDnTcpRequest::IsComplete();
      throw 42;
    }
    void ReExecute() override {}
    uint8_t RequestType() override { return kRequestRead; }
    void SetTransferred(uint32_t) override {}
    void CallHandler(TDnThreadContext*) override {}
  };
  int peer = -1;
  auto channel = Connect(peer);
  channel->RunRequest(DnMake<ThrowingRead>(channel.get(), nullptr).get());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    return !logLines.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(logLinesMutex);
    EXPECT_EQ(logLines[0], "unknown exception");
  }
  // The completion thread is still there.
  tcp.WriteString(channel.get(), nullptr, "x");
  EXPECT_TRUE(log.WaitCount(1, "write"));
  tcp.Close(channel.get(), nullptr, true);
  EXPECT_TRUE(log.WaitCount(1, "close"));
  // The read whose completion threw was never finished and still holds the channel.
  Object(channel.get())->DropRequests();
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
  executor.SwitchPool(false);
  PeerSend(peer, "HTTP/1.1 200 OK\r\n\r\n");
  // The handler still runs: the switched-off pool starts a worker for it.
  ASSERT_TRUE(log.WaitCount(1, "header"));
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peer);
  // Switched on again, so that the rig's switch-off waits for the worker started meanwhile.
  executor.SwitchPool(true);
}

// Hands every item on to a thread executor and notes the lane each was posted to.
class LaneRecorder final : public TDnAbstractExecutor {
public:
  explicit LaneRecorder(TDnThreadExecutor& inner) : inner_(inner) {}
  bool PostEvent(IDnIOResponse* item) override { return Note(false, 1), inner_.PostEvent(item); }
  bool PostFirstEvent(IDnIOResponse* item) override { return Note(true, 1), inner_.PostFirstEvent(item); }
  size_t PostEvents(std::vector<TDnPtr<IDnIOResponse>>& items) override {
    return Note(false, items.size()), inner_.PostEvents(items);
  }
  size_t PostFirstEvents(std::vector<TDnPtr<IDnIOResponse>>& items) override {
    return Note(true, items.size()), inner_.PostFirstEvents(items);
  }
  std::vector<bool> Lanes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lanes_;
  }

protected:
  bool TurnOn() override { return true; }
  bool TurnOff() override { return false; }

private:
  void Note(bool first, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    lanes_.insert(lanes_.end(), count, first);
  }
  TDnThreadExecutor& inner_;
  std::mutex mutex_;
  std::vector<bool> lanes_;
};

// A connection's first exchange (its writes and its first read) goes to the executor's first
// lane, ahead of the work of busy connections; everything after its first read goes to the
// shared queue.
TEST_F(Reactor, CompletionsUpToTheFirstReadTakeTheFirstLane) {
  LaneRecorder recorder(executor);
  reactor.SetActive(false);
  reactor.Executor.Set(&recorder);
  reactor.SetActive(true);
  int peer = -1;
  auto channel = Connect(peer);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    tcp.WriteString(channel.get(), nullptr, "request");
    ASSERT_TRUE(log.WaitCount(static_cast<size_t>(round), "write"));
    EXPECT_EQ(PeerReceive(peer, 7), "request");
    http.RequestHttpHeader(channel.get(), nullptr, 1024);
    PeerSend(peer, "HTTP/1.1 200 OK\r\n\r\n");
    ASSERT_TRUE(log.WaitCount(static_cast<size_t>(round), "header"));
  }
  EXPECT_EQ(recorder.Lanes(), (std::vector<bool>{true, true, false, false}));
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peer);
  reactor.SetActive(false);
  reactor.Executor.Set(&executor);
}

// A channel's socket completes an operation that succeeds as it is started without a packet
// (its starter finishes it) from the moment the port can deliver one: an operation started
// the instant the channel is added must not both complete at once and queue a packet, which
// would run its handler twice. Another thread starts a send as soon as the socket takes one.
TEST_F(Reactor, ASendStartedTheMomentAChannelIsAddedQueuesNoPacket) {
  for (int round = 0; round < 300; ++round) {
    int peer = -1;
    auto channel = ConnectUnregistered(peer);
    const platform::SocketHandle socket = Object(channel.get())->Socket();
    // A record with no request: a packet for it is taken and reported, and nothing runs.
    RequestOverlapped record{};
    record.IsRequest = kRecordOfRequest;
    const uint8_t byte = 'x';
    const uint64_t packetsBefore = reactor.CompletionCount();
    std::atomic<bool> ready{false};
    int result = -1;
    std::thread sender([&] {
      ready = true;
      // Refused for want of a port until AddChannel has associated the socket.
      for (int tries = 0; tries < 100'000'000; ++tries) {
        result = platform::WSASend(socket, &byte, 1, &record.Overlapped);
        if (result == 0 || platform::LastError() != platform::kWsaEinval) break;
      }
    });
    while (!ready.load()) std::this_thread::yield();
    reactor.AddChannel(channel.get());
    sender.join();
    ASSERT_EQ(result, 0) << "round " << round << ": error " << platform::LastError();
    ASSERT_EQ(PeerReceive(peer, 1), "x");
    // A write from this thread goes through the port behind any packet of that send.
    tcp.WriteString(channel.get(), nullptr, "y");
    ASSERT_EQ(PeerReceive(peer, 1), "y");
    ASSERT_TRUE(log.WaitCount(round + 1, "write"));
    EXPECT_EQ(reactor.CompletionCount(), packetsBefore + 1) << "round " << round << ": the send queued a packet";
    tcp.Close(channel.get(), nullptr, true);
    ASSERT_TRUE(log.WaitCount(round + 1, "close"));
    ::close(peer);
    if (HasFailure()) break;
  }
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
