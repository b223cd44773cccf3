// The engine's runtime: its exception, synchronisation wrappers, thread base and per-thread
// context, and a few free functions for time and platform questions.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "engine/DnConst.h"
#include "engine/DnObject.h"
#include "platform/SmallLock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

// The engine's exception: a table code, a sub-code (usually a system error number) and the
// name of the failed call.
class EDnException : public std::exception {
public:
  // Message is the table entry of code, or empty for a code outside the table.
  EDnException(int32_t code, int32_t subCode);
  // "Error code is <code>. Error subcode is <sub>. Details are <details>"
  EDnException(int32_t code, int32_t subCode, std::string details);
  // A plain message; both codes 0.
  explicit EDnException(std::string message);

  const char* what() const noexcept override { return Message.c_str(); }

  int32_t ErrorCode = 0;
  int32_t ErrorSubCode = 0;
  std::string Details;
  std::string Message;
};

// Recursive lock (a critical section). Also usable with std::lock_guard. Small: every
// channel has two.
class TDnMutex {
public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

private:
  platform::SmallRecursiveMutex mutex_;
};
using TDnLock = std::lock_guard<TDnMutex>;

enum TDnWaitResult { wrTimeout = 0, wrSignaled = 1, wrFailed = 2 };

// Maps a platform wait result to the engine's.
TDnWaitResult DnMapWaitResult(uint32_t platformResult);

// Auto-reset event, initially not signalled.
class TDnEvent {
public:
  void SetEvent() { event_.Set(); }
  TDnWaitResult Wait(uint32_t timeoutMs) { return DnMapWaitResult(event_.Wait(timeoutMs)); }

private:
  platform::Event event_;
};

class TDnSemaphore {
public:
  TDnSemaphore(int32_t initialCount, int32_t maximumCount) : sem_(initialCount, maximumCount) {}
  TDnWaitResult Wait(uint32_t timeoutMs) { return DnMapWaitResult(sem_.Wait(timeoutMs)); }
  // Raises the count by one; a release beyond the maximum is ignored.
  void Release() { sem_.Release(1); }

private:
  platform::Semaphore sem_;
};

// Condition variable used with an outer TDnMutex. A signal given while nobody waits is not
// remembered; a waiter that timed out while being signalled leaves the semaphore raised,
// so every caller re-checks its own state after waking.
class TDnCondition {
public:
  TDnCondition() : semaphore_(0, 0x7FFFFFFF) {}
  void Signal();
  TDnWaitResult Wait(TDnMutex& mutex, uint32_t timeoutMs);
  TDnWaitResult Wait(TDnMutex& mutex) { return Wait(mutex, 0xFFFFFFFFu); }

private:
  TDnSemaphore semaphore_;
  int32_t waiters_ = 0;
  TDnMutex internal_;
};

class TDnThread;

// Handed as Context to every engine event and handler; applications may subclass it to keep
// per-thread state.
class TDnThreadContext {
public:
  explicit TDnThreadContext(TDnThread* thread) : Thread(thread) {}
  virtual ~TDnThreadContext() = default;

  // Counts a request issued from this context's thread, so its worker is not retired.
  // Only for a caller that unpins while the context surely lives; work that completes on
  // another thread holds a TDnThreadPin instead.
  void PinThread();
  void UnpinThread();

  TDnThread* Thread;
};

// A pin on the thread of a context, held by an operation that completes elsewhere (another
// worker, the completion thread). It shares the thread's pin count instead of pointing at the
// context, because the thread may be gone before the pin is let go: a pool that is switched
// off ends its workers, and frees their contexts, whatever they still have in flight. Letting
// go of a pin on a thread that has ended is harmless.
class TDnThreadPin {
public:
  TDnThreadPin() = default;
  // Pins the thread of context; none when context is none or has no thread.
  explicit TDnThreadPin(TDnThreadContext* context);
  TDnThreadPin(TDnThreadPin&& other) noexcept = default;
  TDnThreadPin& operator=(TDnThreadPin&& other) noexcept;
  TDnThreadPin(const TDnThreadPin&) = delete;
  TDnThreadPin& operator=(const TDnThreadPin&) = delete;
  ~TDnThreadPin() { Release(); }

  // Unpins (once); the pin is empty afterwards.
  void Release();
  bool Empty() const { return count_ == nullptr; }

private:
  std::shared_ptr<std::atomic<int32_t>> count_;
};

// Base of every engine thread: Execute runs InitThread, Run, DoneThread.
class TDnThread : public platform::Thread {
public:
  TDnThread() = default;

  TDnThreadContext* Context = nullptr;

private:
  friend class TDnThreadPin;
  // Shared with the pins on this thread, which may outlive it.
  const std::shared_ptr<std::atomic<int32_t>> pinCount_ = std::make_shared<std::atomic<int32_t>>(0);

public:
  // Requests and accepts in flight that were issued from this thread.
  std::atomic<int32_t>& PinCount = *pinCount_;

  using platform::Thread::Terminated;

protected:
  virtual void InitThread() = 0;
  virtual void DoneThread() = 0;
  virtual void Run() = 0;

private:
  void Execute() final;
};

// The context of the thread whose Run is executing here, or none.
TDnThreadContext* CurrentContext();
void SetCurrentContext(TDnThreadContext* context);
// The TDnThread whose Run is executing on this thread, or none.
TDnThread* CurrentThread();

// Whole seconds since the engine's start, rounded to the nearest; monotonic.
uint32_t SecondsSinceStart();
// Whole seconds in an elapsed time, rounded to the nearest; a negative time counts as 0.
// The engine's seconds and the timer's tacts both count this way.
uint32_t DnRoundedSeconds(double elapsedSeconds);
bool IsNT4OrLater();
// The same answer for a given version word (bit 31 set: not NT; low byte: major version).
bool IsNT4OrLaterVersion(uint32_t versionWord);
