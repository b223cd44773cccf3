// The time-out work item: run once with the executor's context, or dropped unrun, it lets
// go of its channel either way; its channel affinity is the channel's, if any.
#include <gtest/gtest.h>

#include <vector>

#include "TimerTestSupport.h"
#include "engine/DnTimeOutSupport.h"

namespace {

using timertest::TProbeChannel;
using timertest::TProbeChannelWithAffinity;
using timertest::TQueueExecutor;

// Stands for the reactor: a handler whose references are not counted.
class TRecordingHandler final : public IDnTimeOutHandler {
public:
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  void TimeOutExpired(TDnThreadContext* Context, IDnChannel* Channel) override {
    calls.push_back({Context, Channel});
  }
  std::vector<std::pair<TDnThreadContext*, IDnChannel*>> calls;
};

class TimeOutWrapperTest : public testing::Test {
protected:
  void SetUp() override { executor.SetActive(true); }
  // Posts a new wrapper; the executor then holds the only reference.
  bool PostWrapper(IDnChannel* channel) {
    TDnPtr<TDnTimeOutWrapper> wrapper = DnMake<TDnTimeOutWrapper>(channel, &handler);
    return executor.PostEvent(wrapper.get());
  }

  std::atomic<int> live{0};
  TRecordingHandler handler;
  TQueueExecutor executor;
};

TEST_F(TimeOutWrapperTest, RunsOnceWithTheExecutorsContextAndChannel) {
  TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
  ASSERT_TRUE(PostWrapper(channel.get()));
  IDnChannel* const expected = channel.get();
  channel = nullptr;  // the wrapper keeps the channel alive
  EXPECT_EQ(live.load(), 1);

  TDnThreadContext workerContext{nullptr};
  EXPECT_EQ(executor.RunAll(&workerContext), 1);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].first, &workerContext);
  EXPECT_EQ(handler.calls[0].second, expected);
  EXPECT_EQ(live.load(), 0);  // destroyed after the run, and the channel with it
  EXPECT_EQ(executor.RunAll(&workerContext), 0);
  EXPECT_EQ(handler.calls.size(), 1u);
}

TEST_F(TimeOutWrapperTest, DroppedUnrunReleasesTheChannelWithoutCallingTheHandler) {
  {
    TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
    ASSERT_TRUE(PostWrapper(channel.get()));
  }
  EXPECT_EQ(live.load(), 1);
  executor.SetActive(false);
  EXPECT_EQ(live.load(), 0);
  EXPECT_TRUE(handler.calls.empty());
  // A refused wrapper goes the same way.
  {
    TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
    EXPECT_FALSE(PostWrapper(channel.get()));
  }
  EXPECT_EQ(live.load(), 0);
  EXPECT_TRUE(handler.calls.empty());
}

TEST_F(TimeOutWrapperTest, GetChannelAnswersTheChannelsAffinityOrNone) {
  TDnPtr<TProbeChannel> plain = DnMake<TProbeChannel>(live);
  TDnPtr<TDnTimeOutWrapper> w1 = DnMake<TDnTimeOutWrapper>(plain.get(), &handler);
  EXPECT_FALSE(w1->GetChannel());

  TDnPtr<TProbeChannelWithAffinity> bound = DnMake<TProbeChannelWithAffinity>(live);
  TDnPtr<TDnTimeOutWrapper> w2 = DnMake<TDnTimeOutWrapper>(bound.get(), &handler);
  TDnPtr<IInterface> affinity = w2->GetChannel();
  ASSERT_TRUE(affinity);
  EXPECT_EQ(dynamic_cast<TProbeChannelWithAffinity*>(affinity.get()), bound.get());
}

}  // namespace
