// The load driver: owns the engine components, starts and stops a load test, keeps the
// number of clients topped up, handles every engine event about a client and renders the
// status. It knows no GUI toolkit: a front end (the window or the console) gives it a
// settings source and hooks, calls its entry points from its own timers and shows its
// status.
//
// Threads: the entry points (StartStopClick, MakeTimerTimer, ConTimerTimer, Snapshot, the
// destructor) run on the front end's main thread; the engine handlers run on the executor's
// workers. Entry points raise std::exception for the front end to show (the window puts
// what() in its caption); handlers never let an exception out.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/DriverCounters.h"
#include "driver/DriverSettingsSource.h"
#include "driver/DriverState.h"
#include "driver/ResponseDialogue.h"
#include "driver/StatusDisplay.h"
#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpConnecter.h"
#include "engine/DnTcpListener.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"
#include "engine/DnWinSockMgr.h"

// What the driver asks of its front end, all on the main thread. Unset hooks do nothing.
struct TDriverHooks {
  // Lets the front end handle its pending events (timers, clicks) inside long loops: every
  // 100 new connections during a ramp-up and between the rounds of a Stop.
  std::function<void()> ProcessMessages;
  // Arms or disarms the 5000 ms ramp-up timer; arming restarts its interval.
  std::function<void(bool)> SetMakeTimerEnabled;
  // Enables or disables the Start/Stop button (disabled while a Stop closes the clients).
  std::function<void(bool)> SetStartStopEnabled;
  // Running changed: the front end shows "Stop" or "Start" and disables the identity
  // fields while running.
  std::function<void(bool)> RunningChanged;
};

// One info's figures for reports.
struct TInfoFigures {
  std::string Id;
  std::string Info;
  bool Canceled = false;
  uint32_t Count = 0;
  int32_t ElapsedMs = 0;      // LastTick - FirstTick
  double MsPerInfo = 0;       // ElapsedMs / Count
  int64_t PerSecond = 0;      // rounded 1000 / MsPerInfo; 0 without a rate
  int64_t MaxPerSecond = 0;
};

// The counters and figures at one moment, for a final summary.
struct TDriverSnapshot {
  size_t Clients = 0;
  uint32_t RampFigure = 0;
  uint32_t SentCount = 0, SentBytes = 0;
  uint32_t OkCount = 0, OkBytes = 0;
  uint32_t InfoCount = 0, InfoBytes = 0;
  uint32_t GotCount = 0, GotBytes = 0;
  uint64_t ConnectsMade = 0;  // connects that succeeded since the driver was made
  uint32_t FirstReplies = 0;      // clients that have had a reply since Start
  uint32_t LastFirstReplyMs = 0;  // ms from Start to the latest of those first replies; 0 without one
  TLostConnections Lost;          // clients lost since Start, by cause
  std::vector<TInfoFigures> Infos;
};

class TLoadDriver {
public:
  // Creates and wires the engine components (all inactive) and the lists; settings and
  // hooks must outlive the driver.
  TLoadDriver(IDriverSettingsSource& settings, TDriverHooks hooks = {});
  // Stops a running test, then frees what is left.
  ~TLoadDriver();
  TLoadDriver(const TLoadDriver&) = delete;
  TLoadDriver& operator=(const TLoadDriver&) = delete;

  // --- Entry points for the front end (main thread) ---

  // The Start/Stop button: starts a test when idle, stops it when running. Raises on
  // invalid settings ("'x' is not a valid integer value", "Division by zero"); Running
  // may already have changed then (a bad count at Start leaves a running test to stop).
  // A click that arrives while a Stop is closing the clients is ignored.
  void StartStopClick();
  // The 5000 ms ramp-up tick: tops the clients up to the target. Raises like Start; the
  // timer is re-armed either way while the test runs.
  void MakeTimerTimer();
  // The 500 ms status tick: renders Status(). Returns true when the memo lines changed.
  // Raises when the target text is not an integer while the ramp figure is not frozen.
  bool ConTimerTimer();

  bool Running() const { return running_; }
  bool Stopping() const { return stopping_; }
  // The texts of the last status tick.
  const TStatusTexts& Status() const { return status_; }
  // Counters and per-info figures now (takes the write lock, like the status tick).
  TDriverSnapshot Snapshot();

  // --- Driver operations (main thread), public for tests ---
  void StartDriver();
  void StopDriver();
  void OpenConnections(int32_t target);
  std::string NextServerAddress();
  void CloseAllClients();

  // --- Engine event handlers (executor workers) ---
  void TcpConnecterConnect(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& IP,
                           uint16_t Port);
  void TcpConnecterError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode);
  void TcpRequestorWrite(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const char* Buf,
                         uint32_t BufSize);
  void TcpRequestorClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key);
  void TcpRequestorError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode);
  void TcpRequestorClientClose(TDnThreadContext* Context, IDnChannel* Channel, void* Key);
  void TcpRequestorCloseError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode);
  void TcpListenerIncoming(TDnThreadContext* Context, IDnChannel* Channel);
  // The reactor's time-out: no reply began within the reply time-out.
  void TcpReactorTimeOut(TDnThreadContext* Context, IDnChannel* Channel);
  void HttpRequestorHttpHeader(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                               const std::string& Received, bool EOMFound);

  // --- State, for tests and reports ---
  TDriverState& State() { return state_; }
  TDriverCounters& Counters() { return counters_; }
  size_t ClientCount();
  int32_t AddressCounter() const { return addressCounter_; }

  // The engine components, wired as the driver runs them.
  TDnWinSockMgr WinSockMgr;
  TDnCallbackLogger Logger;
  TDnThreadExecutor ThreadExecutor;
  TDnTcpReactor TcpReactor;
  TDnTcpListener TcpListener;
  TDnTcpConnecter TcpConnecter;
  TDnTcpRequestor TcpRequestor;
  TDnHttpRequestor HttpRequestor;

  // True when every component is inactive.
  bool AllComponentsInactive() const;

private:
  class TRequestorTransport : public IClientTransport {
  public:
    explicit TRequestorTransport(TLoadDriver& driver) : driver_(driver) {}
    void Send(IDnChannel* channel, std::string text) override;
    void Wait(IDnChannel* channel) override;

  private:
    TLoadDriver& driver_;
  };

  // Removes the channel's record, counting the loss the event makes it, and tells a waiting
  // Stop (worker threads).
  void Forget(IDnChannel* channel, TLossEvent event, uint32_t errorCode = 0);
  // What the TCP requestor's error and client-close handlers share: forget the record,
  // then close the channel brutally.
  void ForgetAndClose(IDnChannel* channel, TLossEvent event, uint32_t errorCode);
  // Asks for the channel's next response header, or defers the request while another
  // header read of the channel has not yet had its body taken (worker threads).
  void RequestHeader(IDnChannel* channel);
  // The handler of a header read has taken its body and header text: the channel's next
  // deferred header read may start now.
  void HeaderTaken(IDnChannel* channel);
  // The client's dialogue is over (bad head, reply time-out): no header read starts for it
  // any more, deferred or new.
  void EndDialogue(IDnChannel* channel);
  // Lets go of the records a Stop could not see closed in time.
  void ReleaseRemainingClients();
  void Pump();
  void SetMakeTimer(bool enabled);
  void SetStartStop(bool enabled);
  int32_t TargetCount();

  IDriverSettingsSource& settings_;
  TDriverHooks hooks_;
  TDriverState state_;
  TDriverCounters counters_;
  TRequestorTransport transport_{*this};
  TStatusTexts status_;
  bool running_ = false;
  bool stopping_ = false;
  // Raised by every Stop, so a ramp-up loop that pumped messages notices a Stop that ran
  // inside the pump and leaves the components alone.
  uint64_t runGeneration_ = 0;
  int32_t addressCounter_ = 0;  // main thread only
  std::atomic<uint64_t> connectsMade_{0};
  // Counts removed records, so a Stop can sleep until the next one instead of spinning.
  std::mutex removedMutex_;
  std::condition_variable removedSignal_;
  uint64_t removedCount_ = 0;
  // Header reads per channel. The engine starts a queued read as soon as the one before it
  // completes, on its completion thread, while that read's handler is still taking the
  // body out of the channel's read-ahead on a worker: two reads in a row (the login link's
  // request pair) would share the read-ahead unguarded. So at most one header read per
  // channel is with the engine until its handler has taken what it needs.
  struct THeaderReads {
    bool inFlight = false;
    bool over = false;  // the dialogue has ended; the channel is being closed
    int deferred = 0;
  };
  std::mutex headerReadsMutex_;
  std::unordered_map<uintptr_t, THeaderReads> headerReads_;
};
