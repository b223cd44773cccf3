// The engine's runtime: exception messages, the condition, counted objects, the thread base
// and its per-thread context, and the time and version helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TimerTestSupport.h"
#include "engine/DnInterfaces.h"
#include "engine/DnRtl.h"

namespace {

using timertest::WaitUntil;

// --- EDnException -------------------------------------------------------------------------

TEST(RtlExceptionTest, MessagesOfTheTwoAndThreeArgumentForms) {
  struct Case {
    int32_t code, subCode;
    const char* message;
  } const cases[] = {
      {0, 0, "Win32 system error."},
      {2, 5, "Object is not active."},
      {12, 0, "Cannot set timeout twice to channel."},
      {15, 0, "Internal error. Zero transfer was detected."},
      {16, 0, "This module requires at least NT4 system with SP6."},
      {17, 0, ""},  // outside the table: empty, never a read past it
      {-1, 0, ""},
      {1000000, 0, ""},
  };
  for (const Case& c : cases) {
    const EDnException e(c.code, c.subCode);
    EXPECT_STREQ(e.what(), c.message) << c.code;
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_EQ(e.ErrorSubCode, c.subCode);
    EXPECT_EQ(e.Details, "");
  }

  const EDnException failed(0, 1450, "CreateSemaphore");
  EXPECT_STREQ(failed.what(), "Error code is 0. Error subcode is 1450. Details are CreateSemaphore");
  EXPECT_EQ(failed.Details, "CreateSemaphore");
  EXPECT_STREQ(EDnException(3, -5, "").what(), "Error code is 3. Error subcode is -5. Details are ");

  const EDnException plain("some text");
  EXPECT_STREQ(plain.what(), "some text");
  EXPECT_EQ(plain.ErrorCode, 0);
  EXPECT_EQ(plain.ErrorSubCode, 0);
  // Caught as the standard exception class.
  try {
    throw EDnException(ErrObjectActive, 0);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Object is active.");
  }
}

TEST(RtlWaitResultTest, PlatformResultsMap) {
  EXPECT_EQ(DnMapWaitResult(0x000), wrSignaled);
  EXPECT_EQ(DnMapWaitResult(0x102), wrTimeout);
  EXPECT_EQ(DnMapWaitResult(0x080), wrFailed);  // abandoned
  EXPECT_EQ(DnMapWaitResult(0xFFFFFFFF), wrFailed);
  EXPECT_EQ(DnMapWaitResult(1), wrFailed);
}

// --- TDnCondition -------------------------------------------------------------------------

// Reaches the condition's private waiter count and internal lock, so a test can hold a waiter
// between its time-out and its bookkeeping (explicit instantiation may name private members).
struct InternalLockTag {
  using type = TDnMutex TDnCondition::*;
  friend type Member(InternalLockTag);
};
struct WaitersTag {
  using type = int32_t TDnCondition::*;
  friend type Member(WaitersTag);
};
template <class Tag, typename Tag::type M>
struct Reach {
  friend typename Tag::type Member(Tag) { return M; }
};
template struct Reach<InternalLockTag, &TDnCondition::internal_>;
template struct Reach<WaitersTag, &TDnCondition::waiters_>;

int32_t WaitersOf(TDnCondition& c) {
  TDnMutex& internal = c.*Member(InternalLockTag{});
  TDnLock guard(internal);
  return c.*Member(WaitersTag{});
}

// True when another thread could take the mutex now.
bool FreeForOthers(TDnMutex& m) {
  bool taken = false;
  std::thread([&] {
    taken = m.try_lock();
    if (taken) m.unlock();
  }).join();
  return taken;
}

TEST(RtlConditionTest, SignalWithoutWaiterIsNotRemembered) {
  TDnMutex m;
  TDnCondition c;
  c.Signal();
  TDnLock guard(m);
  EXPECT_EQ(c.Wait(m, 0), wrTimeout);
  EXPECT_EQ(c.Wait(m, 20), wrTimeout);
}

TEST(RtlConditionTest, TimeoutZeroReturnsAtOnceStillHoldingTheMutex) {
  TDnMutex m;
  TDnCondition c;
  m.Acquire();
  EXPECT_EQ(c.Wait(m, 0), wrTimeout);
  EXPECT_FALSE(FreeForOthers(m));
  m.Release();
  EXPECT_TRUE(FreeForOthers(m));
}

TEST(RtlConditionTest, SignalWakesACountedWaiterThatThenHoldsTheMutex) {
  TDnMutex m;
  TDnCondition c;
  std::atomic<int> result{-1};
  std::atomic<bool> heldAfter{false};
  std::thread waiter([&] {
    m.Acquire();
    result = c.Wait(m);  // no time limit
    heldAfter = !FreeForOthers(m);
    m.Release();
  });
  ASSERT_TRUE(WaitUntil([&] { return WaitersOf(c) == 1; }));
  {
    TDnLock guard(m);  // the waiter released it while waiting
    c.Signal();
  }
  waiter.join();
  EXPECT_EQ(result.load(), wrSignaled);
  EXPECT_TRUE(heldAfter.load());
  EXPECT_EQ(WaitersOf(c), 0);
}

// A waiter that times out while Signal still counts it leaves the semaphore raised: the next
// Wait returns wrSignaled at once. The signal is taken exactly once either way.
TEST(RtlConditionTest, WaiterTimingOutAsItIsSignalledLeavesTheSignalForTheNextWait) {
  TDnMutex m;
  TDnCondition c;
  TDnMutex& internal = c.*Member(InternalLockTag{});
  bool sawRaised = false;
  // Each attempt: the waiter waits 30 ms; once it is counted, the test holds the internal
  // lock for 60 ms, so the waiter times out and then stands before its bookkeeping.
  for (int attempt = 0; attempt < 100 && !sawRaised; ++attempt) {
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      TDnLock guard(m);
      result = c.Wait(m, 30);
    });
    ASSERT_TRUE(WaitUntil([&] { return WaitersOf(c) == 1 || result.load() != -1; }));
    bool signalled = false;
    {
      // Holding the internal lock keeps a timed-out waiter from uncounting itself.
      TDnLock hold(internal);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (c.*Member(WaitersTag{}) == 1) {
        c.Signal();  // takes the internal lock again (it is recursive) and sees the waiter
        signalled = true;
      }
    }
    waiter.join();
    TDnLock guard(m);
    const TDnWaitResult next = c.Wait(m, 0);
    if (!signalled) {
      EXPECT_EQ(next, wrTimeout);
      continue;
    }
    // Exactly one of the two takes the signal.
    EXPECT_NE(result.load() == wrSignaled, next == wrSignaled) << "attempt " << attempt;
    sawRaised = result.load() == wrTimeout && next == wrSignaled;
  }
  EXPECT_TRUE(sawRaised);
}

// --- TDnObject ----------------------------------------------------------------------------

struct IProbe : public virtual IInterface {
  virtual int Value() = 0;
};
struct INotImplemented : public virtual IInterface {};

std::vector<class TCounted*> gKeptByConstructor;

class TCounted final : public TDnObject, public IProbe {
public:
  // touchDuringDestruction: AddRef/Release pair in the destructor; keep: the constructor
  // stores a counted reference to itself (as a channel registering with a list might).
  TCounted(std::atomic<int>& destroyed, bool touchDuringDestruction, bool keep)
      : destroyed_(destroyed), touch_(touchDuringDestruction) {
    TDnPtr<IProbe> self(this);  // taken and dropped during construction: must not destroy
    self = nullptr;
    if (keep) {
      AddRef();
      gKeptByConstructor.push_back(this);
    }
  }
  int Value() override { return 42; }

private:
  ~TCounted() override {
    if (touch_) {
      AddRef();
      Release();
    }
    destroyed_.fetch_add(1);
  }
  std::atomic<int>& destroyed_;
  bool touch_;
};

TEST(RtlObjectTest, DestroyedExactlyOnceByTheLastRelease) {
  for (bool touch : {false, true}) {
    std::atomic<int> destroyed{0};
    TDnPtr<TCounted> first = DnMake<TCounted>(destroyed, touch, false);
    EXPECT_EQ(first->RefCountValue(), 1);  // the creator's reference is the only one
    TDnPtr<IProbe> second = DnQuery<IProbe>(first);
    EXPECT_EQ(second->Value(), 42);
    EXPECT_EQ(first->RefCountValue(), 2);
    EXPECT_FALSE(DnQuery<INotImplemented>(first));
    first = nullptr;
    EXPECT_EQ(destroyed.load(), 0);
    second = nullptr;
    EXPECT_EQ(destroyed.load(), 1) << "touch " << touch;
  }
}

TEST(RtlObjectTest, ReferenceKeptByTheConstructorStillCounts) {
  std::atomic<int> destroyed{0};
  gKeptByConstructor.clear();
  TDnPtr<TCounted> made = DnMake<TCounted>(destroyed, false, true);
  EXPECT_EQ(made->RefCountValue(), 2);
  made = nullptr;
  EXPECT_EQ(destroyed.load(), 0);  // the constructor's reference keeps it alive
  gKeptByConstructor.back()->Release();
  EXPECT_EQ(destroyed.load(), 1);
  gKeptByConstructor.clear();
}

TEST(RtlObjectTest, ConcurrentAddRefAndReleaseDestroyOnce) {
  std::atomic<int> destroyed{0};
  TDnPtr<TCounted> object = DnMake<TCounted>(destroyed, false, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = object] {
      for (int i = 0; i < 1000; ++i) TDnPtr<TCounted> extra(copy);
    });
  object = nullptr;
  for (auto& th : threads) th.join();
  EXPECT_EQ(destroyed.load(), 1);
}

// --- time and version ---------------------------------------------------------------------

TEST(RtlTimeTest, SecondsRoundToTheNearest) {
  const struct {
    double elapsed;
    uint32_t seconds;
  } cases[] = {{0, 0}, {0.2, 0}, {0.499, 0}, {0.5, 1}, {1.2, 1}, {1.5, 2}, {59.6, 60}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(DnRoundedSeconds(c.elapsed), c.seconds) << c.elapsed;
}

TEST(RtlTimeTest, SecondsSinceStartNeverGoBackAndDoAdvance) {
  const uint32_t first = SecondsSinceStart();
  uint32_t last = first;
  ASSERT_TRUE(WaitUntil([&] {
    const uint32_t now = SecondsSinceStart();
    EXPECT_GE(now, last);
    last = now;
    return now > first;
  }));
}

// The start-up check of the socket layer: this system passes it; a major version below 4
// or the high bit (no NT) fails it.
TEST(RtlVersionTest, NT4OrLater) {
  EXPECT_TRUE(IsNT4OrLater());
  EXPECT_TRUE(IsNT4OrLaterVersion(0x00000004));
  EXPECT_FALSE(IsNT4OrLaterVersion(0x00000A03));
  EXPECT_FALSE(IsNT4OrLaterVersion(0x80000004));
}

// --- TDnThread and the current context -----------------------------------------------------

class TRecordingThread final : public TDnThread {
public:
  // otherException: Run throws something that is no std::exception (an int).
  // initFails: InitThread throws a std::exception, so Run never starts.
  // doneFails: DoneThread throws an int.
  enum class Ending { normally, stdException, otherException, initFails, doneFails };
  explicit TRecordingThread(Ending ending) : ending_(ending) {}
  ~TRecordingThread() override { WaitFor(); }

  std::vector<std::string> steps;  // read after WaitFor
  TDnThread* currentInInit = this;
  TDnThread* currentInRun = nullptr;
  TDnThreadContext* contextInRun = nullptr;
  TDnThread* currentInDone = this;

protected:
  void InitThread() override {
    steps.push_back("init");
    currentInInit = CurrentThread();
    if (ending_ == Ending::initFails) throw std::runtime_error("init failed");
  }
  void Run() override {
    steps.push_back("run");
    currentInRun = CurrentThread();
    contextInRun = CurrentContext();
    if (ending_ == Ending::stdException) throw std::runtime_error("run failed");
    if (ending_ == Ending::otherException) throw 7;
  }
  void DoneThread() override {
    steps.push_back("done");
    currentInDone = CurrentThread();
    if (ending_ == Ending::doneFails) throw 7;
  }

private:
  Ending ending_;
};

TEST(RtlThreadTest, ExecuteRunsInitRunDoneAndSwallowsStandardExceptions) {
  for (auto ending : {TRecordingThread::Ending::normally, TRecordingThread::Ending::stdException}) {
    TRecordingThread thread(ending);
    TDnThreadContext context(&thread);
    thread.Context = &context;
    EXPECT_TRUE(thread.steps.empty());  // created suspended
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(thread.steps, (std::vector<std::string>{"init", "run", "done"}));
    EXPECT_EQ(thread.currentInInit, nullptr);
    EXPECT_EQ(thread.currentInRun, &thread);
    EXPECT_EQ(thread.contextInRun, &context);
    EXPECT_EQ(thread.currentInDone, nullptr);
  }
}

TEST(RtlThreadTest, AnExceptionLeavingExecuteEndsOnlyItsThreadAndIsKept) {
  // Whatever escapes Execute must not reach the runtime, which would end the whole process:
  // the thread ends, WaitFor returns and the exception waits for the owner to look at it.
  struct Case {
    TRecordingThread::Ending ending;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {TRecordingThread::Ending::otherException, {"init", "run"}},
      {TRecordingThread::Ending::initFails, {"init"}},
      {TRecordingThread::Ending::doneFails, {"init", "run", "done"}},
  };
  for (const Case& c : cases) {
    TRecordingThread thread(c.ending);
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(thread.steps, c.steps);
    ASSERT_TRUE(thread.FatalException());
    try {
      std::rethrow_exception(thread.FatalException());
    } catch (int value) {
      EXPECT_EQ(value, 7);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "init failed");
    }
  }
  // A swallowed exception and a normal end leave nothing behind.
  for (auto ending : {TRecordingThread::Ending::normally, TRecordingThread::Ending::stdException}) {
    TRecordingThread thread(ending);
    thread.Resume();
    thread.WaitFor();
    EXPECT_FALSE(thread.FatalException());
  }
}

class TSelfFreeingThread final : public TDnThread {
public:
  TSelfFreeingThread(std::atomic<int>& freed, bool throwsInt) : freed_(freed), throwsInt_(throwsInt) {}
  ~TSelfFreeingThread() override { freed_.fetch_add(1); }

protected:
  void InitThread() override {}
  void Run() override {
    if (throwsInt_) throw 7;
  }
  void DoneThread() override {}

private:
  std::atomic<int>& freed_;
  bool throwsInt_;
};

TEST(RtlThreadTest, FreeOnTerminateThreadFreesItselfAfterItsBody) {
  std::atomic<int> freed{0};
  for (int i = 0; i < 20; ++i) {
    // Every other one ends by an exception of unknown kind, and still frees itself.
    auto* thread = new TSelfFreeingThread(freed, i % 2 == 1);
    thread->SetFreeOnTerminate(true);
    thread->Resume();  // from here on the thread owns itself
  }
  EXPECT_TRUE(WaitUntil([&] { return freed.load() == 20; }));
}

class TIdleThread final : public TDnThread {
protected:
  void InitThread() override {}
  void Run() override {}
  void DoneThread() override {}
};

TEST(RtlThreadTest, CurrentContextFollowsSetCurrentContextAndPinsCountOnTheThread) {
  EXPECT_EQ(CurrentContext(), nullptr);  // the main thread runs no handlers
  TIdleThread thread;
  TDnThreadContext context(&thread);
  thread.Context = &context;
  SetCurrentContext(&context);
  EXPECT_EQ(CurrentThread(), &thread);
  EXPECT_EQ(CurrentContext(), &context);
  TDnThreadContext threadless(nullptr);
  SetCurrentContext(&threadless);
  EXPECT_EQ(CurrentContext(), nullptr);
  SetCurrentContext(&context);
  SetCurrentContext(nullptr);
  EXPECT_EQ(CurrentThread(), nullptr);
  EXPECT_EQ(CurrentContext(), nullptr);

  context.PinThread();
  context.PinThread();
  EXPECT_EQ(thread.PinCount.load(), 2);
  context.UnpinThread();
  EXPECT_EQ(thread.PinCount.load(), 1);
  threadless.PinThread();  // nothing to count on
  threadless.UnpinThread();
  // Per thread: another thread still sees none.
  SetCurrentContext(&context);
  TDnThreadContext* seenElsewhere = &context;
  std::thread([&] { seenElsewhere = CurrentContext(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  SetCurrentContext(nullptr);
}

}  // namespace
