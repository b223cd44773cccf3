/*
 * Tests for TDnSimpleExecutor, which runs each posted item on the posting thread before PostEvent
 * returns. Switching it on asks OnCreateContext once for a context with no thread of its own.
 * Every item then receives that context until switch-off hands it to OnDestroyContext; an inactive
 * executor passes null instead. The tests also cover how an item's exceptions meet the logger, and
 * that the executor holds the item while it runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "engine/DnSimpleExecutor.h"

using namespace exectest;

TEST(SimpleExecutor, RunsOnThePostingThreadEvenWhenInactive) {
  TDnSimpleExecutor executor;
  bool ran = false;
  // A non-null sentinel, so the check below proves the item wrote null rather than leaving the
  // value untouched.
  TDnThreadContext* seen = reinterpret_cast<TDnThreadContext*>(1);
  std::thread::id ranOn;
  EXPECT_TRUE(Post(executor, [&](TDnThreadContext* c) {
    ran = true;
    seen = c;
    ranOn = std::this_thread::get_id();
  }));
  EXPECT_TRUE(ran);  // before PostEvent returned
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(SimpleExecutor, OneContextFromSwitchOnToSwitchOff) {
  TDnSimpleExecutor executor;
  TDnThreadContext appContext(nullptr);
  // Same sentinel: the check only passes if OnCreateContext overwrote it with null.
  TDnThread* createdFor = reinterpret_cast<TDnThread*>(1);
  int created = 0;
  std::vector<TDnThreadContext*> destroyed;
  executor.OnCreateContext = [&](TDnThread* thread) {
    createdFor = thread;
    created++;
    return &appContext;
  };
  executor.OnDestroyContext = [&](TDnThreadContext* c) { destroyed.push_back(c); };

  executor.SetActive(true);
  EXPECT_TRUE(executor.Active());
  EXPECT_EQ(created, 1);
  EXPECT_EQ(createdFor, nullptr);  // no thread of the executor's own
  std::vector<TDnThreadContext*> seen;
  // All three items must see the one context made at switch-on, not a fresh one each.
  for (int i = 0; i < 3; ++i) Post(executor, [&](TDnThreadContext* c) { seen.push_back(c); });
  EXPECT_EQ(seen, (std::vector<TDnThreadContext*>(3, &appContext)));

  executor.SetActive(false);
  EXPECT_FALSE(executor.Active());
  EXPECT_EQ(destroyed, (std::vector<TDnThreadContext*>{&appContext}));
  TDnThreadContext* after = &appContext;
  // Once switched off, items get null again, as on an executor never switched on.
  Post(executor, [&](TDnThreadContext* c) { after = c; });
  EXPECT_EQ(after, nullptr);
}

TEST(SimpleExecutor, WithoutDestroyHandlerTheContextStaysTheApplications) {
  // A context that says when it is destroyed.
  struct TWatchedContext : TDnThreadContext {
    explicit TWatchedContext(bool& destroyed) : TDnThreadContext(nullptr), destroyed(destroyed) {}
    ~TWatchedContext() override { destroyed = true; }
    bool& destroyed;
  };
  bool destroyed = false;
  auto appContext = std::make_unique<TWatchedContext>(destroyed);
  {
    TDnSimpleExecutor executor;
    // No OnDestroyContext is set, so switch-off has no handler to give the context to.
    executor.OnCreateContext = [&](TDnThread*) { return appContext.get(); };
    executor.SetActive(true);
    EXPECT_EQ(executor.Context(), appContext.get());
  }  // destroying the active executor switches it off; the context must not be freed
  EXPECT_FALSE(destroyed) << "the executor destroyed the application's context";
  // If the executor already deleted it, releasing keeps unique_ptr from freeing it a second time.
  if (destroyed) (void)appContext.release();  // gone already: not a second time
}

TEST(SimpleExecutor, DestroyingAnActiveExecutorHandsTheContextBack) {
  TDnThreadContext appContext(nullptr);
  TDnThreadContext* handedBack = nullptr;
  {
    TDnSimpleExecutor executor;
    executor.OnCreateContext = [&](TDnThread*) { return &appContext; };
    executor.OnDestroyContext = [&](TDnThreadContext* c) { handedBack = c; };
    executor.SetActive(true);
  }
  EXPECT_EQ(handedBack, &appContext);
}

TEST(SimpleExecutor, FailingItemAndTheLogger) {
  enum LoggerState { kNone, kActive, kInactive };
  for (LoggerState state : {kNone, kActive, kInactive}) {
    // Each pass repeats the failing post with no logger, an active logger, and a logger switched
    // off.
    SCOPED_TRACE(state == kActive ? "active logger" : state == kInactive ? "inactive logger" : "no logger");
    TLogCapture log;
    if (state == kInactive) log.Logger.SetActive(false);
    TDnSimpleExecutor executor;
    if (state != kNone) executor.Logger.Set(&log.Logger);
    std::atomic<int> destroyed{0};
    try {
      const bool accepted = Post(
          executor, [](TDnThreadContext*) { throw EDnException(ErrCannotParseCookie, 0); }, &destroyed);
      // Only an inactive logger makes PostEvent throw. With no logger or an active one, the item's
      // failure is contained and the post still counts as accepted.
      EXPECT_NE(state, kInactive) << "the inactive logger's exception must leave PostEvent";
      EXPECT_TRUE(accepted);
    } catch (const EDnException& e) {
      // The logger's own not-active error replaces the item's parse error on its way out.
      EXPECT_EQ(state, kInactive);
      EXPECT_EQ(e.ErrorCode, ErrObjectNotActive);
      EXPECT_STREQ(e.what(), "Object is not active.");
    }
    EXPECT_EQ(destroyed.load(), 1);  // released on every path
    // The item's message is written only when the logger is active.
    EXPECT_EQ(log.Count("Cannot parse the cookie string."), state == kActive ? 1 : 0);
  }
}

TEST(SimpleExecutor, ExceptionOfUnknownKindReachesThePoster) {
  TLogCapture log;
  TDnSimpleExecutor executor;
  executor.Logger.Set(&log.Logger);
  std::atomic<int> destroyed{0};
  // An exception that is not an EDnException is not logged and leaves Post, yet the item is still
  // released.
  EXPECT_THROW(Post(executor, [](TDnThreadContext*) { throw 7; }, &destroyed), int);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SimpleExecutor, KeepsTheItemAliveWhileItRuns) {
  TDnSimpleExecutor executor;
  std::atomic<int> destroyed{0};
  bool stillAlive = false;
  // The poster's only reference is given up from inside the item, as a request that
  // completes and drops its channel's hold would.
  TFuncItem* item = nullptr;
  item = DnMake<TFuncItem>(
             [&](TDnThreadContext*) {
               // Drops the only outside reference mid-run; destroyed still at zero proves
               // PostEvent holds a reference of its own.
               item->Release();
               stillAlive = destroyed.load() == 0;
             },
             &destroyed)
             .detach();
  EXPECT_TRUE(executor.PostEvent(item));
  EXPECT_TRUE(stillAlive);
  EXPECT_EQ(destroyed.load(), 1);  // and freed once PostEvent let go
}
