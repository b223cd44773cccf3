// The centre of the TCP engine: one completion port, the channels registered with it, and
// the completion thread that takes finished operations off the port and hands finished
// requests to the executor. Application code never runs on the completion thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpRequest.h"
#include "engine/DnTimeOutSupport.h"
#include "platform/CompletionPort.h"

class TDnTcpReactor;
class TDnTimer;
class TDnSimpleExecutor;

// Lets a non-request work item learn the error of its failed completion (the listener's
// accept operation).
struct IDnIOErrorSink : public virtual IInterface {
  virtual void SetErrorCode(uint32_t ErrorCode) = 0;
};

using TDnTimeOutExpiredEvent = std::function<void(TDnThreadContext* Context, IDnChannel* Channel)>;

// Passed as the concurrency of every port association.
inline constexpr uint32_t ConcurrencyValue = 1;

// The completion loop. It has no context: requests re-issued here record none.
class TDnTcpReactorThread : public TDnThread {
public:
  explicit TDnTcpReactorThread(TDnTcpReactor* reactor) : Reactor(reactor) { SetThreadName("lw-completion"); }
  TDnTcpReactor* const Reactor;

protected:
  void InitThread() override;
  void DoneThread() override {}
  void Run() override;
};

class TDnTcpReactor : public TDnComponent, public IDnTimeOutHandler {
public:
  explicit TDnTcpReactor(TDnComponent* owner = nullptr);
  ~TDnTcpReactor() override;

  TDnComponentRef<TDnAbstractExecutor> Executor{this};
  TDnComponentRef<TDnAbstractLogger> Logger{this};
  TDnLogLevel LogLevel = llMandatory;
  TDnTimeOutExpiredEvent OnTimeOut;

  platform::PortHandle PortHandle() const { return portHandle_.load(std::memory_order_acquire); }
  int ChannelCount();

  // An outbound channel for address:port (not registered until its connect has ended).
  TDnPtr<IDnChannel> MakeChannel(const std::string& address, uint16_t port,
                                 platform::SocketHandle socket = platform::kInvalidSocket);
  // The same for an address (with its port) read once, as a run reads its server addresses.
  TDnPtr<IDnChannel> MakeChannel(const platform::SocketAddress& address,
                                 platform::SocketHandle socket = platform::kInvalidSocket);
  // Associates the channel's socket with the port and registers it.
  void AddChannel(IDnChannel* channel);
  // Unregisters a closed channel; raises code 14 for an open one.
  void RemoveChannel(IDnChannel* channel);
  // Closes every registered channel's socket; the channels stay registered.
  void CloseAllChannels();

  // IDnTimeOutHandler: raises OnTimeOut unless the channel's time-out was stopped.
  void TimeOutExpired(TDnThreadContext* Context, IDnChannel* Channel) override;
  // The time-out timer's callback (timer thread).
  void TimerExpired(TDnThreadContext* Context, IDnChannel* Channel, uint32_t ExpiredTacts, void* Key);
  // Asks the time-out timer for an observer on behalf of a channel.
  TDnPtr<IDnTimerObserver> RequestTimeOut(IDnChannel* channel, uint32_t tacts, void* key);
  // Closes the channel's socket in tacts unless the observer is cancelled first: the bound
  // on a graceful close's drain. None while the reactor is off.
  TDnPtr<IDnTimerObserver> RequestDrainDeadline(IDnChannel* channel, uint32_t tacts);
  // The tact of both timers: a second; tests set a shorter one before the switch-on.
  void SetTactMilliseconds(uint32_t ms) { tactMs_ = ms == 0 ? 1 : ms; }
  uint32_t TactMilliseconds() const { return tactMs_; }

  // Completion handling, called by the completion thread (and through HandleCompletionAtOnce
  // by a worker at its item's end).
  void HandleCompletion(uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped);
  void HandleFailedCompletion(uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped, uint32_t error);
  // The same for an operation that finished as a worker started it (TDnTcpRequest::
  // FinishedAtOnce), at the end of that worker's item; the handler it calls for then runs on
  // the same worker, also at the item's end, instead of waking another through the queue.
  void HandleCompletionAtOnce(TDnTcpRequest* request, uint32_t bytes);
  // On a worker: the TLS step of a request whose completion brought ciphertext, under its
  // channel's queue lock, then what the completion thread would have done next: re-issue
  // it, or finish it and run its handler at the end of this worker's item.
  void RunTlsStep(TDnTcpRequest* request);
  void LogError(const std::string& text);
  // Hands the items one take of packets produced to the executor in one post (or drops them
  // when none is assigned); empties items.
  void PostPending(std::vector<TDnPtr<IDnIOResponse>>& items, bool first = false);
  // Releases what a packet taken out of the port holds, without running anything.
  void ReleasePacket(const platform::QueuedCompletion& packet);

  // Packets taken off the port since construction (for measurements).
  uint64_t CompletionCount() const { return completions_.load(std::memory_order_relaxed); }
  void CountCompletion() { completions_.fetch_add(1, std::memory_order_relaxed); }

protected:
  bool TurnOn() override;
  bool TurnOff() override;

private:
  void DispatchCompletion(TDnTcpRequest* request, TDnTcpChannel* channel);
  // A notification from one of the published timers, or none once it is withdrawn.
  TDnPtr<IDnTimerObserver> RequestOn(std::atomic<TDnTimer*>& published, IDnChannel* channel, uint32_t tacts,
                                     void* key);
  // first: work of a channel being opened, for the executor's first lane.
  void PostToExecutor(IDnIOResponse* item, bool first = false);

  std::atomic<platform::PortHandle> portHandle_{0};
  std::vector<std::unique_ptr<TDnTcpReactorThread>> threads_;
  std::unordered_map<TDnTcpChannel*, TDnPtr<IDnChannel>> channels_;
  TDnMutex lock_;
  const int threadCount_ = 1;
  std::unique_ptr<TDnSimpleExecutor> timerExecutor_;
  std::unique_ptr<TDnTimer> timeOutTimer_;  // owned; touched only by TurnOn and TurnOff
  std::unique_ptr<TDnTimer> drainTimer_;    // likewise; bounds the drains of graceful closes
  // The timers as channels and closes see them when they arm, from any thread: published
  // once they run and withdrawn before they are stopped and freed. timerUsers_ counts the
  // calls that may still be using one, and TurnOff waits for them after withdrawing both.
  std::atomic<TDnTimer*> armingTimer_{nullptr};
  std::atomic<TDnTimer*> drainArming_{nullptr};
  std::atomic<int> timerUsers_{0};
  uint32_t tactMs_ = 1000;
  std::atomic<uint64_t> completions_{0};
};
