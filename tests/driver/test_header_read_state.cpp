// One channel's header reads: at most one with the engine, the others deferred in order,
// nothing new once the dialogue is over.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver/HeaderReadState.h"
#include "FakeChannel.h"

namespace {
using TAsk = THeaderReadState::TAsk;

// One step of a sequence and what it must answer.
struct TStep {
  enum { Ask, Taken, End, Forget } op;
  int expected;  // Ask: a TAsk; Taken: 1 when a deferred read starts, else 0; others: unused
};

struct TSequence {
  const char* name;
  std::vector<TStep> steps;
};

class HeaderReadSequence : public testing::TestWithParam<TSequence> {};

TEST_P(HeaderReadSequence, AnswersEachStepAsTheRuleSays) {
  THeaderReadState state;
  int i = 0;
  for (const TStep& step : GetParam().steps) {
    switch (step.op) {
      case TStep::Ask: EXPECT_EQ(static_cast<int>(state.AskRead()), step.expected) << "step " << i; break;
      case TStep::Taken: EXPECT_EQ(state.ReadTaken() ? 1 : 0, step.expected) << "step " << i; break;
      case TStep::End: state.EndDialogue(); break;
      case TStep::Forget: state.Forget(); break;
    }
    ++i;
  }
}

constexpr int kStart = static_cast<int>(TAsk::Start);
constexpr int kDeferred = static_cast<int>(TAsk::Deferred);
constexpr int kOver = static_cast<int>(TAsk::Over);

INSTANTIATE_TEST_SUITE_P(
    Sequences, HeaderReadSequence,
    testing::Values(
        TSequence{"OneAtATime", {{TStep::Ask, kStart}, {TStep::Taken, 0}, {TStep::Ask, kStart}, {TStep::Taken, 0}}},
        // The login link's request pair: the second reply's read waits for the first's body.
        TSequence{"DeferredReadsFollowInTurn",
                  {{TStep::Ask, kStart},
                   {TStep::Ask, kDeferred},
                   {TStep::Ask, kDeferred},
                   {TStep::Taken, 1},
                   {TStep::Taken, 1},
                   {TStep::Taken, 0},
                   {TStep::Ask, kStart}}},
        TSequence{"AnEndedDialogueDropsDeferredReadsAndStartsNone",
                  {{TStep::Ask, kStart},
                   {TStep::Ask, kDeferred},
                   {TStep::End, 0},
                   {TStep::Taken, 0},
                   {TStep::Ask, kOver},
                   {TStep::Taken, 0}}},
        TSequence{"AForgottenChannelStartsAfresh",
                  {{TStep::Ask, kStart}, {TStep::End, 0}, {TStep::Forget, 0}, {TStep::Ask, kStart}}}),
    [](const testing::TestParamInfo<TSequence>& info) { return std::string(info.param.name); });

TEST(HeaderReadState, IsAttachedToTheChannelOnceAndNeverMistakenForOtherData) {
  TFakeChannel channel;
  THeaderReadState* first = THeaderReadState::Of(&channel);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(THeaderReadState::Of(&channel), first);
  EXPECT_EQ(channel.GetCustomData(), first);

  struct TOther : TDnCustomData {};
  TFakeChannel other;
  other.SetCustomData(new TOther);
  EXPECT_EQ(THeaderReadState::Of(&other), nullptr);
  EXPECT_EQ(THeaderReadState::Of(nullptr), nullptr);
}

// Writes completing on several workers at once: exactly one read starts, and every deferred
// one starts once, each after the one before has been taken.
TEST(HeaderReadState, AsksFromManyThreadsStartOneReadAndDeferTheRest) {
  THeaderReadState state;
  constexpr int kThreads = 8;
  std::atomic<int> started{0}, deferred{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] { (state.AskRead() == TAsk::Start ? started : deferred)++; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(deferred.load(), kThreads - 1);
  for (int i = 0; i < kThreads - 1; ++i) EXPECT_TRUE(state.ReadTaken()) << i;
  EXPECT_FALSE(state.ReadTaken());
  EXPECT_EQ(state.AskRead(), TAsk::Start);
}
}  // namespace
