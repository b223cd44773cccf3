// The timer engine and its component: expiry order and lengths, cancellation and the
// memory it lets go of, switching off and on, failing handlers, and waking for an earlier
// observer. Requests are 0-2 tacts long, except one test of 3, 4 and 5 tacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "TimerTestSupport.h"
#include "engine/DnCallbackLogger.h"
#include "engine/DnTimer.h"

namespace {

using timertest::CountOf;
using timertest::TInlineExecutor;
using timertest::TProbeChannel;
using timertest::WaitUntil;

void* KeyOf(intptr_t n) { return reinterpret_cast<void*>(n); }
intptr_t NumberOf(void* key) { return reinterpret_cast<intptr_t>(key); }

struct TNote {
  intptr_t key;
  uint32_t expiredTacts;
  TDnThreadContext* context;
  IDnChannel* channel;
};

// A switched-on timer whose notifications run inline on the timer thread and are noted. Its
// tact is a tenth of a second, so that what waits a few tacts waits milliseconds.
class TimerTest : public testing::Test {
protected:
  static constexpr uint32_t kTactMs = 100;

  void SetUp() override {
    timer.TimerEngine()->SetTactMilliseconds(kTactMs);
    timer.SetExecutor(&executor);
    timer.OnTimerNotify = [this](TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key) {
      if (onNotify) onNotify(NumberOf(Key));
      std::lock_guard<std::mutex> guard(mutex);
      notes.push_back({NumberOf(Key), ExpiredTacts, Context, Channel});
    };
    timer.SetActive(true);
  }

  std::vector<TNote> Notes() {
    std::lock_guard<std::mutex> guard(mutex);
    return notes;
  }
  size_t NoteCount() { return Notes().size(); }
  bool Noted(intptr_t key) {
    for (const TNote& n : Notes())
      if (n.key == key) return true;
    return false;
  }
  TDnPtr<IDnTimerObserver> Request(uint32_t tacts, intptr_t key, IDnChannel* channel = nullptr) {
    TDnPtr<IDnTimerObserver> observer;
    timer.RequestTimerNotify(channel, tacts, observer, KeyOf(key));
    return observer;
  }
  TDnTimerEngine& Engine() { return *timer.TimerEngine(); }

  TDnThreadContext context{nullptr};
  TInlineExecutor executor{&context};
  std::function<void(intptr_t)> onNotify;  // runs before a notification is noted
  std::mutex mutex;
  std::vector<TNote> notes;
  std::atomic<int> liveChannels{0};
  TDnTimer timer;  // declared last: switched off and freed first
};

TEST_F(TimerTest, ExpiresInOrderThreeFourFiveWithRequestedLengths) {
  std::atomic<int> live{0};
  TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
  // The three requests must share one start tact; a tact boundary between them is retried.
  TDnPtr<IDnTimerObserver> five, three, four;
  for (int attempt = 0; attempt < 5; ++attempt) {
    five = Request(5, 5, channel.get());
    three = Request(3, 3, channel.get());
    four = Request(4, 4, channel.get());
    if (five->ExpireTact() == three->ExpireTact() + 2 && four->ExpireTact() == three->ExpireTact() + 1) break;
    for (auto* o : {five.get(), three.get(), four.get()}) timer.CancelTimerNotify(o);
  }
  ASSERT_EQ(four->ExpireTact(), three->ExpireTact() + 1);
  ASSERT_EQ(five->ExpireTact(), three->ExpireTact() + 2);
  ASSERT_TRUE(WaitUntil([&] { return NoteCount() >= 3; }, std::chrono::seconds(20)));

  const std::vector<TNote> seen = Notes();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].key, static_cast<intptr_t>(i + 3));
    EXPECT_EQ(seen[i].expiredTacts, i + 3);
    EXPECT_EQ(seen[i].context, &context);
    EXPECT_EQ(seen[i].channel, channel.get());
  }
  // Each observer notified once and then let go of its channel.
  EXPECT_EQ(executor.posted.load(), 3);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(channel.get()) == 1; }));
}

TEST_F(TimerTest, ZeroTactsExpireOnTheNextPassEachOnce) {
  TDnPtr<IDnTimerObserver> a = Request(0, 1), b = Request(0, 2);
  EXPECT_EQ(a->ExpireTact(), b->ExpireTact());
  ASSERT_TRUE(WaitUntil([&] { return NoteCount() >= 2; }));
  EXPECT_TRUE(Noted(1));
  EXPECT_TRUE(Noted(2));
  for (const TNote& n : Notes()) EXPECT_EQ(n.expiredTacts, 0u);
  // Both leave the queue; nothing is posted twice.
  EXPECT_TRUE(WaitUntil([&] { return Engine().PendingCount() == 0; }));
  EXPECT_EQ(NoteCount(), 2u);
  EXPECT_EQ(executor.posted.load(), 2);
}

// Many observers of 1 and 2 tacts in random order; a third of the longer ones cancelled
// through the timer (out of the middle of the queue), some through the observer only.
TEST_F(TimerTest, ManyObserversExpireInTactOrderAndCancelledOnesAreDroppedAndFreed) {
  constexpr int kCount = 300;
  std::mt19937 rng(7);
  std::vector<TDnPtr<IDnTimerObserver>> observers;
  std::set<intptr_t> cancelled;
  std::map<intptr_t, uint32_t> expireOf;
  intptr_t firstKey = 0;
  // All requests must be made within one tact, so that none expires while others are still
  // being requested; a batch that crossed a tact boundary is called off and made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (auto& o : observers) timer.CancelTimerNotify(o.get());
    observers.clear();
    expireOf.clear();
    firstKey = 1000 * (attempt + 1);
    std::vector<uint32_t> tactsOf;
    const uint32_t before = Engine().TactNow();
    for (int i = 0; i < kCount; ++i) {
      TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(liveChannels);
      tactsOf.push_back(1 + rng() % 2);
      observers.push_back(Request(tactsOf.back(), firstKey + i, channel.get()));
      expireOf[firstKey + i] = observers.back()->ExpireTact();
    }
    if (Engine().TactNow() != before) continue;
    // Only 2-tact observers are cancelled: they cannot expire while this loop runs.
    for (int i = 0; i < kCount; ++i) {
      if (tactsOf[i] != 2 || rng() % 3 != 0) continue;
      cancelled.insert(firstKey + i);
      if (i % 4 == 0) {
        observers[i]->Cancel();  // stays queued until it reaches the head
      } else {
        timer.CancelTimerNotify(observers[i].get());
        // Out of the queue at once: only the requester holds it.
        EXPECT_EQ(CountOf(observers[i].get()), 1);
      }
    }
    break;
  }
  ASSERT_FALSE(cancelled.empty());
  const size_t expected = kCount - cancelled.size();
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    for (const TNote& note : Notes()) n += note.key >= firstKey;
    return n >= expected;
  }));

  std::vector<TNote> seen;
  for (const TNote& note : Notes())
    if (note.key >= firstKey) seen.push_back(note);
  ASSERT_EQ(seen.size(), expected);
  std::set<intptr_t> keys;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(cancelled.count(seen[i].key), 0u) << seen[i].key;
    EXPECT_TRUE(keys.insert(seen[i].key).second) << "notified twice: " << seen[i].key;
    if (i > 0) {
      EXPECT_LE(expireOf[seen[i - 1].key], expireOf[seen[i].key]) << "out of order at " << i;
    }
  }
  // The queue lets go of everything; then the requester's references are the last ones.
  ASSERT_TRUE(WaitUntil([&] { return Engine().PendingCount() == 0; }));
  for (auto& o : observers) EXPECT_TRUE(WaitUntil([&] { return CountOf(o.get()) == 1; }));
  EXPECT_EQ(liveChannels.load(), 0);  // notified and cancelled observers both dropped them
  observers.clear();
}

TEST_F(TimerTest, SwitchingOffDiscardsPendingAndSwitchingOnStartsAtTactZero) {
  // The thread sleeps on an empty queue meanwhile; a request must still be dated now.
  ASSERT_TRUE(WaitUntil([&] { return Engine().TactNow() >= 2; }));
  TDnPtr<IDnTimerObserver> late = Request(0, 1);
  EXPECT_GE(late->ExpireTact(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return Noted(1); }));

  TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(liveChannels);
  TDnPtr<IDnTimerObserver> pending = Request(60, 2, channel.get());
  channel = nullptr;
  timer.SetActive(false);
  EXPECT_FALSE(timer.Active());
  EXPECT_FALSE(Engine().Active());
  EXPECT_EQ(CountOf(pending.get()), 1);  // the queue let go of it
  EXPECT_EQ(liveChannels.load(), 0);     // and it let go of its channel
  EXPECT_FALSE(Noted(2));

  timer.SetActive(true);
  EXPECT_LT(Engine().TactNow(), 2u);
  TDnPtr<IDnTimerObserver> fresh = Request(0, 3);
  EXPECT_LT(fresh->ExpireTact(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return Noted(3); }));
  EXPECT_FALSE(Noted(2));
}

TEST_F(TimerTest, RaisingHandlerIsLoggedOnceAndTheThreadGoesOn) {
  std::mutex logMutex;
  std::vector<std::pair<TDnLogLevel, std::string>> lines;
  TDnCallbackLogger logger;
  logger.SetMinLevel(llTrivial);
  logger.OnLogMessage = [&](TDnLogLevel level, const std::string& line) {
    std::lock_guard<std::mutex> guard(logMutex);
    lines.emplace_back(level, line);
  };
  logger.SetActive(true);
  timer.SetLogger(&logger);
  timer.SetLogLevel(llImportant);
  onNotify = [](intptr_t key) {
    if (key % 2 == 1) throw std::runtime_error("handler failed");
  };
  auto lineCount = [&] {
    std::lock_guard<std::mutex> guard(logMutex);
    return lines.size();
  };

  Request(0, 1);
  ASSERT_TRUE(WaitUntil([&] { return lineCount() >= 1; }));
  Request(0, 2);
  ASSERT_TRUE(WaitUntil([&] { return Noted(2); }));
  {
    std::lock_guard<std::mutex> guard(logMutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, llImportant);
    EXPECT_EQ(lines[0].second, "handler failed");
  }

  // A logger that itself fails (switched off) does not end the timer thread either.
  logger.SetActive(false);
  Request(0, 3);
  Request(0, 4);
  ASSERT_TRUE(WaitUntil([&] { return Noted(4); }));
  EXPECT_TRUE(WaitUntil([&] { return Engine().PendingCount() == 0; }));
  Request(0, 6);
  EXPECT_TRUE(WaitUntil([&] { return Noted(6); }));
  timer.SetActive(false);  // before the logger goes
}

TEST_F(TimerTest, EarlierObserverWakesTheSleepingThread) {
  TDnPtr<timertest::TProbeChannelWithAffinity> channel = DnMake<timertest::TProbeChannelWithAffinity>(liveChannels);
  // A minute away: longer than any wait of the test.
  constexpr uint32_t kFar = 60 * 1000 / kTactMs;
  TDnPtr<IDnTimerObserver> far = Request(kFar, 1, channel.get());
  // As a work item the observer names its channel's affinity.
  EXPECT_EQ(DnQuery<IDnIOResponse>(far)->GetChannel().get(), static_cast<IInterface*>(channel.get()));
  EXPECT_FALSE(DnQuery<IDnIOResponse>(Request(kFar, 3))->GetChannel());
  // Let the thread fall asleep on the far one (the test passes either way when waking works).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Request(0, 2);
  // Without the wake-up this would come only when the minute is over.
  EXPECT_TRUE(WaitUntil([&] { return Noted(2); }));
  EXPECT_FALSE(Noted(1));
}

TEST_F(TimerTest, ConcurrentRequestsAndCancelsNotifyEachKeptObserverOnce) {
  constexpr int kThreads = 4, kPerThread = 100;
  std::vector<std::set<intptr_t>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const intptr_t key = 1 + t * kPerThread + i;
        TDnPtr<IDnTimerObserver> o = Request(0, key);
        if (i % 3 == 0)
          timer.CancelTimerNotify(o.get());
        else
          kept[t].insert(key);
      }
    });
  for (auto& th : threads) th.join();
  size_t keptCount = 0;
  for (auto& k : kept) keptCount += k.size();
  ASSERT_TRUE(WaitUntil([&] {
    std::set<intptr_t> seen;
    for (const TNote& n : Notes()) seen.insert(n.key);
    for (auto& k : kept)
      for (intptr_t key : k)
        if (!seen.count(key)) return false;
    return true;
  }));
  EXPECT_TRUE(WaitUntil([&] { return Engine().PendingCount() == 0; }));
  std::multiset<intptr_t> all;
  for (const TNote& n : Notes()) all.insert(n.key);
  for (intptr_t key : all) EXPECT_EQ(all.count(key), 1u) << key;
  EXPECT_GE(all.size(), keptCount);  // a cancel may come after the notification
}

// --- the component --------------------------------------------------------------------

TEST(TimerComponentTest, ActiveFollowsTheEngineAndRequestsNeedIt) {
  TInlineExecutor executor;
  TDnTimer timer;
  timer.SetExecutor(&executor);
  EXPECT_FALSE(timer.Active());
  TDnPtr<IDnTimerObserver> observer;
  try {
    timer.RequestTimerNotify(nullptr, 0, observer, nullptr);
    ADD_FAILURE() << "request accepted while inactive";
  } catch (const EDnException& e) {
    EXPECT_EQ(e.ErrorCode, ErrObjectNotActive);
    EXPECT_STREQ(e.what(), "Object is not active.");
  }
  EXPECT_FALSE(observer);
  timer.SetActive(true);
  EXPECT_TRUE(timer.Active());
  EXPECT_TRUE(timer.Engine()->Active());
  timer.SetActive(true);  // no second thread
  timer.SetActive(false);
  EXPECT_FALSE(timer.Engine()->Active());
  timer.SetActive(true);  // and the timer is destroyed while active
}

// The stop may come at any moment of the thread's pass, also right before it waits: every
// switch-off must still end the thread (a lost wake-up would hang here).
TEST(TimerComponentTest, SwitchingOffRightAfterOnAlwaysEndsTheThread) {
  // A sanitizer starts a helper thread of its own with the first thread of the process.
  std::thread([] {}).join();
  const int before = timertest::ProcessThreadCount();
  TInlineExecutor executor;
  TDnTimer timer;
  timer.SetExecutor(&executor);
  for (int i = 0; i < 200; ++i) {
    timer.SetActive(true);
    if (i % 2 == 0) {
      TDnPtr<IDnTimerObserver> observer;
      timer.RequestTimerNotify(nullptr, i % 4 == 0 ? 0 : 30, observer, nullptr);
    }
    timer.SetActive(false);
    // The switch-off joined the timer thread (its task goes a moment after the join).
    ASSERT_TRUE(WaitUntil([&] { return timertest::ProcessThreadCount() <= before; })) << "cycle " << i;
  }
  EXPECT_FALSE(timer.Active());
}

TEST(TimerComponentTest, NotificationWithoutHandlerDoesNothingAndArgumentsPassThrough) {
  TDnTimer timer;
  timer.TimerNotify(nullptr, nullptr, 1, nullptr);  // no OnTimerNotify: nothing happens
  std::atomic<int> live{0};
  TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
  TDnThreadContext context{nullptr};
  int calls = 0;
  timer.OnTimerNotify = [&](TDnThreadContext* c, IDnChannel* ch, uint32_t tacts, void* key) {
    ++calls;
    EXPECT_EQ(c, &context);
    EXPECT_EQ(ch, channel.get());
    EXPECT_EQ(tacts, 7u);
    EXPECT_EQ(key, KeyOf(9));
  };
  timer.TimerNotify(&context, channel.get(), 7, KeyOf(9));
  EXPECT_EQ(calls, 1);
}

TEST(TimerComponentTest, RemovedExecutorAndLoggerAreClearedInTheEngine) {
  TDnTimer timer;
  auto executor = std::make_unique<TInlineExecutor>();
  auto logger = std::make_unique<TDnCallbackLogger>();
  timer.SetExecutor(executor.get());
  timer.SetLogger(logger.get());
  EXPECT_EQ(timer.Engine()->Executor.load(), executor.get());
  EXPECT_EQ(timer.Engine()->Logger.load(), logger.get());
  executor.reset();
  EXPECT_EQ(timer.Executor(), nullptr);
  EXPECT_EQ(timer.Engine()->Executor.load(), nullptr);
  EXPECT_EQ(timer.Engine()->Logger.load(), logger.get());
  logger.reset();
  EXPECT_EQ(timer.Logger(), nullptr);
  EXPECT_EQ(timer.Engine()->Logger.load(), nullptr);
}

TEST(TimerComponentTest, OwnerFreesTheTimerAndItsRunningEngine) {
  std::thread([] {}).join();
  const int before = timertest::ProcessThreadCount();
  std::atomic<int> live{0};
  TDnPtr<IDnTimerObserver> observer;
  {
    TInlineExecutor owner;
    TDnTimer* timer = new TDnTimer(&owner);
    timer->SetExecutor(&owner);
    timer->SetActive(true);
    EXPECT_EQ(timertest::ProcessThreadCount(), before + 1);
    TDnPtr<TProbeChannel> channel = DnMake<TProbeChannel>(live);
    timer->RequestTimerNotify(channel.get(), 60, observer, nullptr);
    EXPECT_EQ(timer->TimerEngine()->PendingCount(), 1u);
  }
  // ~owner freed the timer: its thread ended, the queue let go of the observer unnotified
  // and the observer of its channel.
  EXPECT_TRUE(WaitUntil([&] { return timertest::ProcessThreadCount() <= before; }));
  EXPECT_EQ(CountOf(observer.get()), 1);
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
