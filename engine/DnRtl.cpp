/*
 * Implements the runtime's exception constructors and a condition variable built from a semaphore
 * and a waiter count. Also holds thread pins that share a thread's pin count, the thread body that
 * sets the current thread only around Run, and the rounding of elapsed seconds.
 */
#include "engine/DnRtl.h"

#include <utility>

#include "platform/Clock.h"
#include "platform/ProcessInfo.h"

namespace {
thread_local TDnThread* tCurrentThread = nullptr;
// Taken when the runtime starts, before any component exists.
const double gStartSeconds = platform::MonotonicSeconds();
}  // namespace

EDnException::EDnException(int32_t code, int32_t subCode)
    : ErrorCode(code), ErrorSubCode(subCode), Message(DnErrorMessage(code)) {}

EDnException::EDnException(int32_t code, int32_t subCode, std::string details)
    : ErrorCode(code), ErrorSubCode(subCode), Details(std::move(details)) {
  Message = "Error code is " + std::to_string(code) + ". Error subcode is " + std::to_string(subCode) +
            ". Details are " + Details;
}

EDnException::EDnException(std::string message) : Message(std::move(message)) {}

TDnWaitResult DnMapWaitResult(uint32_t platformResult) {
  switch (platformResult) {
    case platform::kWaitObject0: return wrSignaled;
    case platform::kWaitTimeout: return wrTimeout;
    default: return wrFailed;
  }
}

void TDnCondition::Signal() {
  internal_.Acquire();
  // The waiter count is read under internal_, and the semaphore is raised only after letting go of
  // it. A signal with no waiter is dropped; one with waiters raises the count by exactly one.
  const int32_t waiters = waiters_;
  internal_.Release();
  if (waiters > 0) semaphore_.Release();
}

TDnWaitResult TDnCondition::Wait(TDnMutex& mutex, uint32_t timeoutMs) {
  internal_.Acquire();
  // Releasing the outer mutex and raising waiters_ both happen under internal_, so a Signal cannot
  // fall between them and be lost.
  mutex.Release();
  ++waiters_;
  internal_.Release();
  const TDnWaitResult result = semaphore_.Wait(timeoutMs);
  internal_.Acquire();
  --waiters_;
  internal_.Release();
  // The mutex is retaken whatever the wait returned, so the caller holds it again even after a
  // timeout or failure.
  mutex.Acquire();
  return result;
}

void TDnThreadContext::PinThread() {
  if (Thread) Thread->PinCount.fetch_add(1);
}

void TDnThreadContext::UnpinThread() {
  if (Thread) Thread->PinCount.fetch_sub(1);
}

TDnThreadPin::TDnThreadPin(TDnThreadContext* context) {
  if (!context || !context->Thread) return;
  count_ = context->Thread->pinCount_;
  count_->fetch_add(1);
}

TDnThreadPin& TDnThreadPin::operator=(TDnThreadPin&& other) noexcept {
  if (this != &other) {
    Release();
    count_ = std::move(other.count_);
  }
  return *this;
}

void TDnThreadPin::Release() {
  // The exchange empties the pin before decrementing, so a second Release decrements nothing.
  if (count_) std::exchange(count_, nullptr)->fetch_sub(1);
}

void TDnThread::Execute() {
  // The current thread is cleared during InitThread, so CurrentContext answers none there; it is
  // set only while Run executes.
  tCurrentThread = nullptr;
  InitThread();
  tCurrentThread = this;
  try {
    Run();
  } catch (const std::exception&) {
    // Swallowed on purpose: the thread still runs DoneThread.
  }
  tCurrentThread = nullptr;
  DoneThread();
}

TDnThreadContext* CurrentContext() { return tCurrentThread ? tCurrentThread->Context : nullptr; }

void SetCurrentContext(TDnThreadContext* context) { tCurrentThread = context ? context->Thread : nullptr; }

TDnThread* CurrentThread() { return tCurrentThread; }

uint32_t SecondsSinceStart() { return DnRoundedSeconds(platform::MonotonicSeconds() - gStartSeconds); }

uint32_t DnRoundedSeconds(double elapsedSeconds) {
  // The negated test also sends NaN to 0. For example, 2.5 becomes 3.0 and gives 3, while 2.49
  // becomes 2.99 and gives 2.
  if (!(elapsedSeconds > 0)) return 0;
  return static_cast<uint32_t>(elapsedSeconds + 0.5);
}

// For example, 0x00000005 gives true, while 0x80000005 gives false because bit 31 is set.
bool IsNT4OrLaterVersion(uint32_t v) { return (v & 0x80000000u) == 0 && (v & 0xFFu) >= 4; }

bool IsNT4OrLater() { return IsNT4OrLaterVersion(platform::VersionWord()); }
