// Outbound connects without blocking anyone: a watcher thread polls the connect events of
// every pending connect in windows of 63, registers each channel with the reactor when its
// connect has ended, and posts the connect request to the executor, which reports it.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnInterfaces.h"
#include "engine/DnRtl.h"
#include "platform/Sockets.h"

class TDnTcpReactor;
class TDnTcpChannel;
class TDnTcpConnectWatcher;

// One pending connect; posted to the executor once it has ended.
class TDnTcpConnectRequest : public TDnObject, public IDnIOResponse {
public:
  TDnTcpConnectRequest(IDnChannel* Channel, void* Key, uint32_t TimeOut, IDnTcpConnectHandler* Handler,
                       TDnTcpConnectWatcher* Watcher);
  ~TDnTcpConnectRequest() override;

  // Attaches the event and starts the non-blocking connect; ErrorCode holds 10035 while it
  // is in progress, or the error of a connect that failed at once.
  void StartConnect();
  // True when the request has a time-out and it has passed.
  bool TimedOut() const;

  TDnPtr<IInterface> GetChannel() override;
  void CallHandler(TDnThreadContext* Context) override;

  IDnChannel* Channel() const { return channel_.get(); }
  TDnTcpChannel* ChannelObject() const { return channelObject_; }
  platform::WsaEvent ConnectEvent() const { return connectEvent_; }
  uint32_t ErrorCode = 0;

private:
  TDnPtr<IDnTcpConnectHandler> handler_;
  platform::WsaEvent connectEvent_;
  TDnPtr<IDnChannel> channel_;
  TDnTcpChannel* channelObject_;
  void* key_;
  uint32_t connectTimeOut_;
  uint32_t connectStarted_ = 0;
  bool handshaken_ = false;  // the TLS handshake has been started (it reports through CallHandler)
};

// While one is open on a thread, the connects that thread starts and that finish at once
// (to a local server the handshake usually ends inside the connect call) are not posted one
// by one: they are held and posted together when the batch is flushed, fills up or ends. A
// burst of connects then wakes a worker once per batch instead of once per connect, and the
// thread starting them is not pushed off its core by each wake. Connects that go pending are
// not affected. Batches nest; the innermost one holds. Not shared between threads.
class TDnConnectPostBatch {
public:
  static constexpr size_t kLimit = 32;
  explicit TDnConnectPostBatch(TDnAbstractExecutor* Executor);
  ~TDnConnectPostBatch();
  TDnConnectPostBatch(const TDnConnectPostBatch&) = delete;
  TDnConnectPostBatch& operator=(const TDnConnectPostBatch&) = delete;
  // Posts what is held now.
  void Flush();
  size_t HeldCount() const { return held_.size(); }
  // The batch open on this thread for posts to this executor, or null.
  static TDnConnectPostBatch* Current(TDnAbstractExecutor* Executor);
  // Holds a finished connect; posts the batch when it is full.
  void Hold(IDnIOResponse* Item);

private:
  TDnAbstractExecutor* executor_;
  TDnConnectPostBatch* outer_;
  std::vector<TDnPtr<IDnIOResponse>> held_;
};

class TDnTcpConnectWatcherThread;

// The engine behind the connecter. Not a component: the connecter owns it while active.
class TDnTcpConnectWatcher {
public:
  TDnTcpConnectWatcher() = default;
  ~TDnTcpConnectWatcher();

  TDnTcpReactor* Reactor = nullptr;
  TDnAbstractExecutor* Executor = nullptr;
  TDnAbstractLogger* Logger = nullptr;
  TDnLogLevel LogLevel = llMandatory;

  bool Active() const { return active_; }
  // Raises "Invalid configuration of object." when Reactor, Logger or Executor is missing.
  void SetActive(bool value);
  void MakeConnect(IDnChannel* Channel, void* Key, uint32_t TimeOut, IDnTcpConnectHandler* Handler);

  // Watcher thread: one pass over the pending connects.
  void Poll(size_t& start);
  size_t PendingCount();

private:
  bool TurnOn();
  bool TurnOff();
  void AbortAll();
  void AbortConnect(TDnTcpConnectRequest* request);
  void ConnectFinished(TDnPtr<TDnTcpConnectRequest> request);
  // Registers the channel and posts the request; a failing registration is logged and
  // reported as the connect's error instead of ending the watcher.
  void RegisterAndPost(TDnPtr<TDnTcpConnectRequest> request);
  void Post(const TDnPtr<TDnTcpConnectRequest>& request);
  void LogError(const std::string& msg);
  // A connect arrived or the watcher stops: an idle watcher thread wakes up.
  void WakeWatcher();

  std::vector<TDnPtr<TDnTcpConnectRequest>> watched_;   // watcher thread only
  std::vector<TDnPtr<TDnTcpConnectRequest>> incoming_;  // under listLock_
  TDnMutex stateLock_;
  TDnMutex listLock_;
  bool active_ = false;
  std::unique_ptr<TDnTcpConnectWatcherThread> thread_;
  // Where an idle watcher thread sleeps until there is something to watch.
  std::mutex idleMutex_;
  std::condition_variable idleSignal_;
  bool wakeRequested_ = false;
};

class TDnTcpConnectWatcherThread : public TDnThread {
public:
  explicit TDnTcpConnectWatcherThread(TDnTcpConnectWatcher* watcher);

protected:
  void InitThread() override {}
  void DoneThread() override {}
  void Run() override;

private:
  TDnTcpConnectWatcher* watcher_;
};
