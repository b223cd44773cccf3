// The load driver: owns the engine components, starts and stops a load test, keeps the
// number of clients topped up, handles every engine event about a client and renders the
// status. It knows no GUI toolkit: a front end (the window or the console) gives it a
// settings source and hooks, calls its entry points from its own timers and shows its
// status.
//
// Its members are defined by job, one file each:
//   DriverWiring.cpp         the engine components and their property table
//   DriverRun.cpp            start, stop, ramp-up and top-ups, closing all clients
//   DriverPacing.cpp         the load's shape: paced connects, stages, churn
//   DriverSourceBinding.cpp  each new client bound to the next source address
//   DriverEventHandlers.cpp  what the engine reports about a client
//   DriverHeaderReads.cpp    at most one response-header read per client at a time
//   DriverStatus.cpp         the status texts and the snapshot
//
// Threads: the entry points (Start, Stop, TopUp, StatusTick, Snapshot, the destructor) run
// on the front end's main thread; the engine handlers run on the executor's workers. Entry
// points raise std::exception for the front end to show (the window puts what() in its
// caption); handlers never let an exception out.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include <unordered_map>

#include "driver/ClientFigures.h"
#include "driver/DriverCounters.h"
#include "driver/DriverHooks.h"
#include "driver/DriverSettingsSource.h"
#include "driver/DriverSnapshot.h"
#include "driver/DriverState.h"
#include "driver/LoadShape.h"
#include "driver/RatePacer.h"
#include "driver/Publisher.h"
#include "driver/ResponseDialogue.h"
#include "driver/StatusDisplay.h"
#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpConnecter.h"
#include "engine/DnTcpListener.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"
#include "engine/DnTlsContext.h"
#include "engine/DnWinSockMgr.h"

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

  // Starts a test: switches the engine on, then opens the clients up to the target and
  // arms the ramp-up timer. Raises on invalid settings ("'x' is not a valid integer
  // value", "Division by zero"); once the engine is on the test counts as running even
  // then (a bad count at Start leaves a running test to stop). Does nothing while a test
  // runs or a Stop is closing the clients.
  void Start();
  // Stops the running test: closes every client, switches the engine off and zeroes the
  // counters. Does nothing when idle, nor while a Stop is already closing the clients
  // (the window's button is enabled again then, and a click would stop inside the Stop).
  void Stop();
  // The 5000 ms ramp-up tick: tops the clients up to the target. Raises like Start; the
  // timer is re-armed either way while the test runs.
  void TopUp();
  // The short pacing tick (every kPaceIntervalMs while the pacing timer is armed): follows
  // the stages' target, closes churned clients and opens what is due at the ramp rate.
  // Raises like Start. stagesOver: as if the stages had ended (a run that ends with them
  // ends at their last target, whichever clock saw the end first).
  void Pace(bool stagesOver = false);
  // The interval of the ramp-up timer, from the settings of the running test.
  uint32_t TopUpIntervalMs() const { return shape_.TickMs; }
  // How often a front end calls Pace while the pacing timer is armed.
  static constexpr uint32_t kPaceIntervalMs = 20;
  // The 500 ms status tick: renders Status(). Returns true when the memo lines changed.
  // Raises when the target text is not an integer while the ramp figure is not frozen.
  bool StatusTick();

  bool Running() const { return running_; }
  bool Stopping() const { return stopping_; }
  // The texts of the last status tick.
  const TStatusTexts& Status() const { return status_; }
  // Counters and per-info figures now (takes the write lock, like the status tick).
  TDriverSnapshot Snapshot();
  // The status tick and a snapshot of the same moment, under one hold of the lock: replies
  // go on arriving between two separate calls, and a final report made of both would give
  // other counts in its labels and info lines than in its totals. Raises like StatusTick.
  TDriverSnapshot StatusTickAndSnapshot();
  // The delivery spread of the latest info (the one whose first arrival came last) and its
  // id; false, leaving both alone, before any info arrived. Any thread; takes the read lock.
  // With fromPublish given, the info's arrivals timed from its publish instead, when it has
  // any (stamped, or published by the run), and *fromPublish says which it is.
  bool LatestInfoSpread(std::string& id, TLatencyHistogram& out, bool* fromPublish = nullptr);

  // --- The run's steps (main thread), public for the window's close and for tests ---

  // Switches the engine on with the settings of now; on failure every component is off again.
  void StartEngine();
  // Closes every client, switches the engine off, zeroes the counters and the info list.
  // Leaves Running() alone: the window calls it as it closes, whatever the state.
  void StopEngine();
  // The address of the next client: the resolved list rotates, starting at its second entry.
  const TServerAddress& NextServerAddress();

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
  // How many source addresses new clients have taken since Start (main thread).
  uint64_t SourceCounter() const { return sourceCounter_; }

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

  // A connect's key is the monotonic µs it was issued at: its handler times the connect
  // without looking the record up under the lock.
  static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "a key holds a 64-bit time");
  static void* ConnectKey(uint64_t issuedMicros) { return reinterpret_cast<void*>(static_cast<uintptr_t>(issuedMicros)); }
  static uint64_t ConnectIssuedAt(void* key) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)); }

  // Largest header the driver reads per receive.
  static constexpr int32_t kMaxHeaderSize = 1024;

  // Wires the components to each other and their events to the handlers (constructor).
  void WireComponents();
  // Grows the descriptor table once for the connections asked for (main thread; see
  // platform::ReserveDescriptorTable).
  void ReserveDescriptors();
  // Opens clients until there are `target` (main thread).
  void OpenConnections(int32_t target);
  // Opens count clients (main thread). False when descriptors ran out, the clients not
  // opened counted lost as no socket.
  bool OpenClients(int64_t count);
  // Pacing (DriverPacing.cpp, main thread): a paced run's first ramp-up...
  void StartPacing();
  // ...and the top-up tick's: every missing client is due again.
  void RefillPending();
  // The target now: the stages' at sinceStartMs, else the count setting as last read.
  int64_t ShapeTarget(uint32_t sinceStartMs);
  // Marks up to count established clients, chosen at random, as closed by the run and hands
  // their channels out for closing. The caller holds the write lock.
  void RetireClients(int64_t count, std::vector<TDnPtr<IDnChannel>>& channels);
  void SetPaceTimer(bool enabled);
  // Binds the new channel's socket to the next source address of the channel's family (the
  // sources of each family are taken in turn on their own); false when the bind failed, which
  // is counted as a lost client and said once per run (main thread).
  bool BindToNextSource(IDnChannel* channel);
  // Reads the server addresses (resolving names) and the source addresses of the settings
  // into the state; raises TStartRefused when a run cannot start with them (main thread).
  void ReadRunAddresses();
  // Says the first TLS failure's cause in words, once per run (main thread).
  void SayTlsFailureOnce();
  // Counts clients that got no socket as lost and says why, once per run (main thread).
  void CountNoSocket(int64_t clients, const EDnException& cause);
  // Established and connecting clients and the ramp-up's moments; the caller holds the write lock.
  TClientFigures ClientFiguresNow();
  // The status tick's and the snapshot's parts: sends the publishes that are due (before the
  // lock is taken), renders the status texts and fills the snapshot (the caller holds the
  // write lock).
  // The completed writes are counted outside the lock, so both parts are handed one reading.
  struct TSentFigures {
    uint64_t Count = 0, Bytes = 0;
  };
  TSentFigures SentNow() const;
  // Snapshot, and with renderStatus the status texts of the same moment (no publishing).
  TDriverSnapshot TakeFigures(bool renderStatus);
  void PublishDue();
  bool RenderStatus(TSentFigures sent);
  void FillSnapshot(TDriverSnapshot& s, TSentFigures sent);
  // Closes every client and waits until the engine has reported them all closed.
  void CloseAllClients();
  // Lets go of the records a Stop could not see closed in time.
  void ReleaseRemainingClients();
  void SetRunning(bool running);
  void Pump();
  void SetMakeTimer(bool enabled);
  void SetStartStop(bool enabled);
  int32_t TargetCount();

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
  // The client's reply ends it (a bad head, a status other than 2xx): no header read starts
  // for it any more and it is closed (worker threads).
  void EndClientOnReply(IDnChannel* channel);
  // Counts a reply whose status is not 2xx, with its head and the body held behind it.
  void CountErrorReply(IDnChannel* channel, const std::string& head);
  // Login-link mode: the client's dialogue goes on after this reply (its record lives).
  bool LoginLinkGoesOn(IDnChannel* channel);
  // The channel's record is gone: its header-read state starts afresh.
  void ForgetHeaderReads(IDnChannel* channel);

  IDriverSettingsSource& settings_;
  TDriverHooks hooks_;
  TDriverState state_;
  TDriverCounters counters_;
  TRequestorTransport transport_{*this};
  // The run's own publishes, on the components above (declared before it).
  TPublisher publisher_{state_, TcpReactor, ThreadExecutor, Logger, [this](const std::string& words) {
                          if (hooks_.Notice) hooks_.Notice(words);
                        }};
  TStatusTexts status_;
  bool running_ = false;
  bool stopping_ = false;
  // Raised by every Stop, so a ramp-up loop that pumped messages notices a Stop that ran
  // inside the pump and leaves the components alone.
  uint64_t runGeneration_ = 0;
  int32_t addressCounter_ = 0;  // main thread only
  // The load's shape, copied at Start, and its pacing state; main thread only.
  TLoadShape shape_;
  TRatePacer openPacer_, churnPacer_;
  int64_t pendingOpens_ = 0;   // clients due to be opened at the ramp rate
  int64_t lastTarget_ = 0;     // the target the last pacing tick followed
  // The target the clients follow now, for the figures: the count setting as last read, or
  // the stages' target. Written and read under the write lock (any thread may ask).
  int64_t followedTarget_ = 0;
  bool inPace_ = false;        // a pacing tick runs (its pumps may fire the timers)
  bool refillDue_ = false;     // a top-up tick came while a pacing tick ran
  std::mt19937_64 random_{std::random_device{}()};  // which clients churn
  uint64_t sourceCounter_ = 0;  // main thread only
  uint64_t sourceCursor_[2] = {0, 0};  // per family, as SourceList; main thread only
  bool bindFailureSaid_ = false;  // main thread only; once per run
  bool noSocketSaid_ = false;     // main thread only; once per run
  bool tlsFailureSaid_ = false;   // main thread only; once per run
  // With TLS: what the clients' sessions share (made at Start, let go at Stop once the
  // engine is off); none without TLS.
  std::shared_ptr<TDnTlsContext> tls_;
  std::string tlsServerName_;  // the name every session checks; empty: each client's address
  std::atomic<uint64_t> connectsMade_{0};
  // Counts removed records, so a Stop can sleep until the next one instead of spinning.
  std::mutex removedMutex_;
  std::condition_variable removedSignal_;
  uint64_t removedCount_ = 0;
  // Header reads per channel (THeaderReadState, on the channel). The engine starts a queued
  // read as soon as the one before it completes, on its completion thread, while that read's
  // handler is still taking the body out of the channel's read-ahead on a worker: two reads
  // in a row (the login link's request pair) would share the read-ahead unguarded. So at most
  // one header read per channel is with the engine until its handler has taken what it needs.
};
