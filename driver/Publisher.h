// The run's own publisher: sends each publish request over a connection of its own, through
// requestor components of its own on the driver's reactor and workers (so none of its bytes,
// events or losses are counted with the simulated clients'), notes the moment each request
// goes out, and tells the publish ledger which info id it carried, so arrivals of that id are
// timed from it.
//
// Threads: Start, Stop, Tick and Figures on the front end's main thread; the handlers on the
// workers. Calls are one per connection, kept under calls_ lock; the ledger under ClientLock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "driver/DriverState.h"
#include "driver/PublishSettings.h"
#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpConnecter.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"

struct TPublishFigures {
  bool On = false;
  uint32_t Sent = 0;       // requests made
  uint32_t Succeeded = 0;  // answered 2xx
  uint32_t Failed = 0;     // refused, no answer, or answered other than 2xx
  uint32_t Unmatched = 0;  // succeeded, but no id to match arrivals by
  std::map<std::string, uint32_t> FailedBy;  // by cause in words: "HTTP 500", "connect refused (10061)"
};

class TPublisher {
public:
  // notice: said on the main thread, once per run, about the first failure.
  TPublisher(TDriverState& state, TDnTcpReactor& reactor, TDnThreadExecutor& executor, TDnCallbackLogger& logger,
             std::function<void(const std::string&)> notice);
  ~TPublisher();
  TPublisher(const TPublisher&) = delete;
  TPublisher& operator=(const TPublisher&) = delete;

  // Switches its components on for a run with these settings (nothing when they are off);
  // the reactor and executor are on already.
  void Start(const TPublishSettings& settings);
  // Switches them off, before the reactor goes; a publish under way is abandoned.
  void Stop();
  // Sends the publishes that are due: sinceStartMs since Start; allEstablished: the target
  // number of clients has been established.
  void Tick(uint32_t sinceStartMs, bool allEstablished);
  TPublishFigures Figures();
  // The run publishes (main thread).
  bool On() const { return settings_.On; }

private:
  struct TCall {
    uint32_t Seq = 0;
    std::string Id;       // known before sending when the body carries {id}; else from the answer
    std::string Request;
    uint64_t SentMicros = 0;
    int64_t SentEpochMs = 0;
    bool Answered = false;
  };

  void Publish();
  void Connected(IDnChannel* channel, void* key);
  void Written(IDnChannel* channel, void* key);
  void Answered(IDnChannel* channel, void* key, const std::string& head, bool complete);
  void Failed(IDnChannel* channel, const std::string& cause);
  void Closed(IDnChannel* channel);
  // The call of the channel; false when there is none (or it is over). Takes calls_ lock.
  bool CallOf(IDnChannel* channel, TCall& call);
  void Note(const TCall& call, const std::string& id);

  TDriverState& state_;
  TDnTcpReactor& reactor_;
  std::function<void(const std::string&)> notice_;
  TDnTcpConnecter connecter_;
  TDnTcpRequestor requestor_;
  TDnHttpRequestor httpRequestor_;
  TPublishSettings settings_;
  platform::SocketAddress address_;  // the host's, resolved at Start; its first address for a name
  std::string idPrefix_;       // makes this run's ids its own: "lw<start ms, hex>-"
  uint32_t sent_ = 0;          // main thread
  uint32_t lastSentMs_ = 0;    // main thread
  bool failureSaid_ = false;   // main thread
  std::mutex mutex_;           // guards what follows
  std::map<uintptr_t, TCall> calls_;  // by channel identity
  TPublishFigures figures_;
  std::string firstFailure_;
};
