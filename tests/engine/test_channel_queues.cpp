// The channel's queue rules, driven with stand-in requests that only record when they are
// started: one read and one write in flight, in order; closes parked, taken over or ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/DnRequestQueue.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"

namespace {

struct StartLog {
  std::vector<std::string> started;
};

class FakeRequest : public TDnObject, public IDnIORequest {
public:
  // failsToStart: starting it raises, as a request does when not even its failure can be
  // posted (the reactor's port is closed).
  FakeRequest(StartLog& log, std::string name, uint8_t kind, bool failsToStart = false)
      : log_(log), name_(std::move(name)), kind_(kind), failsToStart_(failsToStart) {}
  void Execute() override {
    log_.started.push_back(name_);
    if (failsToStart_) throw EDnException(std::string("port closed"));
  }
  void ReExecute() override {}
  bool IsComplete() override { return true; }
  bool CompletesAtOnce() override { return false; }
  uint8_t RequestType() override { return kind_; }

private:
  StartLog& log_;
  std::string name_;
  uint8_t kind_;
  bool failsToStart_;
};

class ChannelQueues : public ::testing::Test {
protected:
  TDnPtr<IDnIORequest> Run(const std::string& name, uint8_t kind, bool failsToStart = false) {
    TDnPtr<IDnIORequest> r = DnMake<FakeRequest>(log, name, kind, failsToStart);
    channel->RunRequest(r.get());
    return r;
  }
  TDnTcpChannel* Object() { return TDnTcpChannel::FromInterface(channel.get()); }
  void Finish(const TDnPtr<IDnIORequest>& r) { Object()->RequestFinished(r.get()); }

  TDnTcpReactor reactor;
  TDnPtr<IDnChannel> channel = reactor.MakeChannel("127.0.0.1", 9);
  StartLog log;
};

using Names = std::vector<std::string>;

TEST_F(ChannelQueues, ReadsAndWritesRunOneAtATimeEachInOrder) {
  auto r1 = Run("r1", kRequestRead);
  auto r2 = Run("r2", kRequestRead);
  auto w1 = Run("w1", kRequestWrite);
  auto w2 = Run("w2", kRequestWrite);
  EXPECT_EQ(log.started, (Names{"r1", "w1"}));
  Finish(r1);
  EXPECT_EQ(log.started, (Names{"r1", "w1", "r2"}));
  Finish(w1);
  EXPECT_EQ(log.started, (Names{"r1", "w1", "r2", "w2"}));
}

TEST_F(ChannelQueues, GracefulCloseRunsAtOnceOnlyWhenNothingIsQueued) {
  auto c = Run("c", kRequestGracefulClose);
  EXPECT_EQ(log.started, (Names{"c"}));
  EXPECT_TRUE(channel->IsClosing());
  Finish(c);
  EXPECT_FALSE(channel->IsClosing());
}

TEST_F(ChannelQueues, GracefulCloseBehindAWriteStaysParked) {
  auto w = Run("w", kRequestWrite);
  auto c = Run("c", kRequestGracefulClose);
  EXPECT_EQ(log.started, (Names{"w"}));
  EXPECT_TRUE(channel->IsClosing());
  // Finishing the last write does not start the parked close: long-poll clients rely on it.
  Finish(w);
  EXPECT_EQ(log.started, (Names{"w"}));
}

TEST_F(ChannelQueues, BrutalCloseTakesOverAParkedCloseButNotAStartedOne) {
  auto w = Run("w", kRequestWrite);
  auto parked = Run("graceful", kRequestGracefulClose);
  auto brutal = Run("brutal", kRequestBrutalClose);
  EXPECT_EQ(log.started, (Names{"w", "brutal"}));
  auto second = Run("brutal2", kRequestBrutalClose);
  auto third = Run("graceful2", kRequestGracefulClose);
  EXPECT_EQ(log.started, (Names{"w", "brutal"}));
  Finish(parked);  // a stale finish must not clear the slot of the close that runs
  EXPECT_TRUE(channel->IsClosing());
  Finish(brutal);
  EXPECT_FALSE(channel->IsClosing());
}

TEST_F(ChannelQueues, ExclusiveHoldsBackReadsAndWritesThenStartsThem) {
  auto x = Run("x", kRequestExclusive);
  auto r = Run("r", kRequestRead);
  auto w = Run("w", kRequestWrite);
  auto c = Run("c", kRequestGracefulClose);
  EXPECT_EQ(log.started, (Names{"x"}));
  Finish(x);
  EXPECT_EQ(log.started, (Names{"x", "r", "w"}));
}

TEST_F(ChannelQueues, ExclusiveFinishingWithEmptyQueuesStartsTheParkedClose) {
  auto x = Run("x", kRequestExclusive);
  auto c = Run("c", kRequestGracefulClose);
  EXPECT_EQ(log.started, (Names{"x"}));
  Finish(x);
  EXPECT_EQ(log.started, (Names{"x", "c"}));
}

// A request that cannot even be started when its turn comes (the port closed under a worker
// finishing its item) leaves its queue, as it does when RunRequest starts it: left at the
// head it would hold the channel and hold back every request behind it. Those behind it get
// their turn, and the caller hears of the failure.
TEST_F(ChannelQueues, ARequestThatFailsToStartWhenItsTurnComesLeavesItsQueue) {
  for (const uint8_t kind : {kRequestRead, kRequestWrite}) {
    SCOPED_TRACE(kind == kRequestRead ? "read" : "write");
    log.started.clear();
    auto first = Run("first", kind);
    auto failing = Run("failing", kind, true);
    auto behind = Run("behind", kind);
    EXPECT_THROW(Finish(first), EDnException);
    EXPECT_EQ(log.started, (Names{"first", "failing", "behind"}));
    Finish(behind);
    auto later = Run("later", kind);
    EXPECT_EQ(log.started, (Names{"first", "failing", "behind", "later"})) << "nothing left at the head";
    Finish(later);
  }
}

TEST_F(ChannelQueues, ExclusiveFinishingStartsEachQueueEvenWhenOneFailsToStart) {
  auto x = Run("x", kRequestExclusive);
  auto failingRead = Run("failingRead", kRequestRead, true);
  auto w = Run("w", kRequestWrite);
  EXPECT_THROW(Finish(x), EDnException);
  EXPECT_EQ(log.started, (Names{"x", "failingRead", "w"}));
  auto r = Run("r", kRequestRead);
  EXPECT_EQ(log.started, (Names{"x", "failingRead", "w", "r"}));
}

TEST(RequestQueue, KeepsOrderWhileItReusesFreedSlotsAndLosesRequestsTakenOut) {
  // Pushes and pops interleaved so the front moves, the storage fills and is compacted,
  // and the queue runs empty; checked against a deque at every step.
  StartLog log;
  std::vector<TDnPtr<IDnIORequest>> made;
  TDnRequestQueue queue;
  std::deque<IDnIORequest*> model;
  auto expectSame = [&] {
    ASSERT_EQ(queue.size(), model.size());
    ASSERT_EQ(queue.empty(), model.empty());
    if (!model.empty()) {
      ASSERT_EQ(queue.front().get(), model.front());
    }
  };
  for (int i = 0; i < 60; ++i) {
    made.push_back(DnMake<FakeRequest>(log, std::to_string(i), kRequestRead));
    queue.push_back(made.back());
    model.push_back(made.back().get());
    expectSame();
    for (int pops = i % 4 == 3 ? 3 : (i % 5 == 0 ? 1 : 0); pops > 0 && !model.empty(); --pops) {
      queue.pop_front();
      model.pop_front();
      expectSame();
    }
    if (i % 7 == 6 && model.size() > 2) {  // one out of the middle
      IDnIORequest* middle = model[model.size() / 2];
      queue.erase(middle);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(model.size() / 2));
      expectSame();
    }
  }
  queue.erase(made.front().get());  // long gone: nothing happens
  expectSame();
  // The queue holds a reference to exactly the requests still in it.
  for (const auto& r : made) {
    const bool queued = std::find(model.begin(), model.end(), r.get()) != model.end();
    EXPECT_EQ(static_cast<TDnObject*>(static_cast<FakeRequest*>(r.get()))->RefCountValue(), queued ? 2 : 1);
  }
  TDnRequestQueue other;
  other.swap(queue);
  EXPECT_TRUE(queue.empty());
  while (!model.empty()) {
    ASSERT_EQ(other.front().get(), model.front());
    other.pop_front();
    model.pop_front();
  }
  EXPECT_TRUE(other.empty());
}

TEST_F(ChannelQueues, ReadAheadKeepsOrder) {
  TDnTcpChannel* ch = Object();
  const std::string abc = "abcdef";
  ch->AppendReadAhead(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
  uint8_t out[4];
  EXPECT_EQ(ch->TakeReadAhead(out, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
  ch->PushFrontReadAhead(reinterpret_cast<const uint8_t*>("XY"), 2);
  EXPECT_EQ(ch->TakeReadAhead(100), "XYef");
  EXPECT_FALSE(ch->HasReadAhead());
  EXPECT_EQ(ch->AppendReadAhead(out, 0), 0u);
}

TEST_F(ChannelQueues, DestroyingTheChannelFreesItsCustomData) {
  struct Probe : TDnCustomData {
    explicit Probe(bool& flag) : flag_(flag) {}
    ~Probe() override { flag_ = true; }
    bool& flag_;
  };
  bool freed = false;
  channel->SetCustomData(new Probe(freed));
  channel = nullptr;
  EXPECT_TRUE(freed);
}

}  // namespace
