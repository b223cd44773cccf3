/*
 * Runs the scheduled publishes. Tick decides when one is due, and Publish builds the HTTP request
 * and connects a fresh channel. The reactor's callbacks then take each call through Connected,
 * Written, Answered and Closed, or into Failed at any step. Each call sits in calls_ under its
 * channel's identity from just before the connect until its close. mutex_ guards calls_, figures_
 * and firstFailure_, while publish times go to the shared ledger under ClientLock. Start must come
 * before Tick, and Stop switches the requestors off and forgets the calls.
 */
#include "driver/Publisher.h"

#include <cstdio>
#include <mutex>

#include "driver/ClientRecords.h"
#include "driver/DriverErrors.h"
#include "driver/ErrorWords.h"
#include "driver/NameValueLines.h"
#include "driver/ResponseBody.h"
#include "driver/StatusLine.h"
#include "driver/TextLines.h"
#include "engine/DnTcpChannel.h"
#include "platform/NameResolution.h"
#include "platform/Sockets.h"

namespace {
// Seconds a publish's connect may take before it counts as failed.
constexpr uint32_t kConnectTimeOut = 10;
// The most of an answer's head read per receive.
constexpr int32_t kMaxHeadSize = 4096;

// The sequence number travels as the engine's per-request key, cast through uintptr_t; it points
// to nothing.
void* KeyOf(uint32_t seq) { return reinterpret_cast<void*>(static_cast<uintptr_t>(seq)); }
}  // namespace

TPublisher::TPublisher(TDriverState& state, TDnTcpReactor& reactor, TDnThreadExecutor& executor,
                       TDnCallbackLogger& logger, std::function<void(const std::string&)> notice)
    : state_(state), reactor_(reactor), notice_(std::move(notice)) {
  // All three requestors share one reactor, executor and logger; the HTTP requestor reads the
  // answer's head on the same channel the plain requestor wrote to.
  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&connecter_),
                                     static_cast<TDnTcpAbstractRequestor*>(&requestor_),
                                     static_cast<TDnTcpAbstractRequestor*>(&httpRequestor_)}) {
    r->Reactor.Set(&reactor);
    r->Executor.Set(&executor);
    r->Logger.Set(&logger);
  }
  connecter_.SetName("PublishConnecter");
  requestor_.SetName("PublishRequestor");
  httpRequestor_.SetName("PublishHttpRequestor");
  connecter_.OnConnect = [this](TDnThreadContext*, IDnChannel* ch, void* k, const std::string&, uint16_t) {
    Connected(ch, k);
  };
  connecter_.OnError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t e) {
    Failed(ch, "cannot connect: " + ErrorWithNumber(e));
  };
  requestor_.OnWrite = [this](TDnThreadContext*, IDnChannel* ch, void* k, const char*, uint32_t) { Written(ch, k); };
  requestor_.OnError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t e) {
    Failed(ch, "connection failed: " + ErrorWithNumber(e));
  };
  requestor_.OnClientClose = [this](TDnThreadContext*, IDnChannel* ch, void*) { Failed(ch, "closed without an answer"); };
  requestor_.OnClose = [this](TDnThreadContext*, IDnChannel* ch, void*) { Closed(ch); };
  // A failed close still ends the call, so its entry is dropped in either case.
  requestor_.OnCloseError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t) { Closed(ch); };
  httpRequestor_.OnHttpHeader = [this](TDnThreadContext*, IDnChannel* ch, void* k, const std::string& head, bool eom) {
    Answered(ch, k, head, eom);
  };
  httpRequestor_.OnTcpError = [this](TDnThreadContext*, IDnChannel* ch, void*, uint32_t e) {
    Failed(ch, "connection failed: " + ErrorWithNumber(e));
  };
  httpRequestor_.OnTcpClientClose = [this](TDnThreadContext*, IDnChannel* ch, void*) {
    Failed(ch, "closed without an answer");
  };
}

TPublisher::~TPublisher() { Stop(); }

void TPublisher::Start(const TPublishSettings& settings) {
  settings_ = settings;
  sent_ = 0;
  lastSentMs_ = 0;
  failureSaid_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    figures_ = TPublishFigures();
    figures_.On = settings.On;
    firstFailure_.clear();
  }
  // With publishing off, only the calls and figures are reset, and the requestors stay inactive.
  if (!settings.On) return;
  // Resolved once, like the server addresses: a name that does not resolve stops the start.
  if (!platform::ParseNumericAddress(settings.Host, address_)) {
    const platform::ResolvedHost resolved = platform::ResolveHostName(settings.Host);
    if (resolved.Addresses.empty())
      throw TStartRefused("cannot resolve the publish host '" + settings.Host + "': " + resolved.Problem);
    address_ = resolved.Addresses.front();
  }
  address_.SetPort(settings.Port);
  char prefix[32];
  // The id prefix is the start's wall time in ms (the same Wall()/1000 used for SentEpochMs)
  // written in hex. For example, 255 ms gives "lwff-", so runs started in different milliseconds
  // get different ids.
  std::snprintf(prefix, sizeof prefix, "lw%llx-", static_cast<unsigned long long>(state_.Clock.Wall() / 1000));
  idPrefix_ = prefix;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    // From here on, arrivals of ids not yet known are kept by MatchArrival for a later match.
    state_.Publishes.On = true;
  }
  connecter_.SetActive(true);
  requestor_.SetActive(true);
  httpRequestor_.SetActive(true);
}

void TPublisher::Stop() {
  httpRequestor_.SetActive(false);
  requestor_.SetActive(false);
  connecter_.SetActive(false);
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void TPublisher::Tick(uint32_t sinceStartMs, bool allEstablished) {
  if (!settings_.On) return;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = firstFailure_;
  }
  if (!failure.empty() && !failureSaid_) {
    failureSaid_ = true;
    if (notice_) notice_(failure);
  }
  if (sent_ >= settings_.Count) return;
  // The first publish waits for After, or without it for every client to be established; each
  // later one waits Every ms after the tick that sent the last. For example, with After 3000,
  // Every 2000 and Count 3, publishes go at about 3000, 5000 and 7000 ms, as the ticks fall.
  const bool due = sent_ == 0 ? (settings_.After ? sinceStartMs >= settings_.After->count() : allEstablished)
                              : sinceStartMs - lastSentMs_ >= settings_.Every.count();
  if (!due) return;
  lastSentMs_ = sinceStartMs;
  Publish();
}

void TPublisher::Publish() {
  TCall call;
  call.Seq = ++sent_;
  // Without {id} in the template the call has no id of its own and depends on an ID line in the
  // answer.
  const bool carriesId = settings_.BodyTemplate.find("{id}") != std::string::npos;
  if (carriesId) call.Id = idPrefix_ + std::to_string(call.Seq);
  const std::string body = FillPublishBody(settings_.BodyTemplate, call.Id, call.Seq, state_.Clock.Wall() / 1000);
  call.Request = settings_.Method + " " + settings_.Path + " HTTP/1.1\r\nHost: " + settings_.Host + ":" +
                 std::to_string(settings_.Port) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  TDnPtr<IDnChannel> channel;
  try {
    channel = reactor_.MakeChannel(address_, platform::kInvalidSocket);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++figures_.Sent;
    ++figures_.Failed;
    ++figures_.FailedBy["no socket"];
    if (firstFailure_.empty()) firstFailure_ = std::string("publish ") + std::to_string(call.Seq) + ": no socket: " + e.what();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++figures_.Sent;
    // The call is registered before the connect, so a callback that fires at once still finds it.
    calls_[ChannelIdentity(channel.get())] = std::move(call);
  }
  try {
    connecter_.Connect(channel.get(), KeyOf(sent_), kConnectTimeOut);
  } catch (const std::exception& e) {
    Failed(channel.get(), std::string("cannot connect: ") + e.what());
  }
}

bool TPublisher::CallOf(IDnChannel* channel, TCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = calls_.find(ChannelIdentity(channel));
  if (it == calls_.end()) return false;
  call = it->second;
  return true;
}

void TPublisher::Connected(IDnChannel* channel, void* key) {
  TDnPtr<IDnChannel> hold(channel);
  TCall call;
  // A channel whose call is already gone, through Stop or its close, is left alone.
  if (!CallOf(channel, call)) return;
  call.SentMicros = state_.Clock.Micros();
  call.SentEpochMs = state_.Clock.Wall() / 1000;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = calls_.find(ChannelIdentity(channel));
    // The times are written to the stored call as well as the copy, so a later Note from Answered
    // uses them.
    if (it == calls_.end()) return;
    it->second.SentMicros = call.SentMicros;
    it->second.SentEpochMs = call.SentEpochMs;
  }
  // Noted before the request goes out: an arrival of the info never comes before its publish.
  if (!call.Id.empty()) Note(call, call.Id);
  try {
    requestor_.WriteString(channel, key, call.Request);
  } catch (const std::exception& e) {
    Failed(channel, std::string("cannot send: ") + e.what());
  }
}

void TPublisher::Written(IDnChannel* channel, void* key) {
  TDnPtr<IDnChannel> hold(channel);
  try {
    httpRequestor_.RequestHttpHeader(channel, key, kMaxHeadSize);
  } catch (const std::exception& e) {
    Failed(channel, std::string("cannot read the answer: ") + e.what());
  }
}

void TPublisher::Answered(IDnChannel* channel, void* key, const std::string& head, bool complete) {
  TDnPtr<IDnChannel> hold(channel);
  // A head the engine did not report as complete is read as no status at all, so the call fails as
  // "no HTTP answer".
  const TResponseStatus status = complete ? ReadResponseStatus(head) : TResponseStatus{};
  if (status.Kind != TStatusKind::Success) {
    Failed(channel, status.Kind == TStatusKind::HttpError ? "HTTP " + std::to_string(status.Code) : "no HTTP answer");
    return;
  }
  std::string body;
  if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel))
    body = object->TakeReadAhead(ResponseBodyLength(head, object->ReadAheadLength()));
  TCall call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = calls_.find(ChannelIdentity(channel));
    // The Answered flag keeps a call from being counted twice, whichever of success or failure
    // comes first.
    if (it == calls_.end() || it->second.Answered) return;
    it->second.Answered = true;
    call = it->second;
    ++figures_.Succeeded;
  }
  // The server's word on the id wins: it may assign its own.
  std::string id(TrimControls(ValueOfName(SplitLines(TrimControls(body)), "ID")));
  // For example, an answer body of "ID=abc" notes the publish again under "abc", while the call's
  // own id was already noted at connect.
  if (id.empty()) id = call.Id;
  if (id.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++figures_.Unmatched;
    if (firstFailure_.empty())
      firstFailure_ = "publish " + std::to_string(call.Seq) +
                      ": the answer names no ID and the body template has no {id}: its arrivals cannot be timed";
  } else if (id != call.Id) {
    Note(call, id);
  }
  try {
    requestor_.Close(channel, key, true);
  } catch (...) {
    // Switched off meanwhile: the reactor closes what is left.
  }
}

void TPublisher::Note(const TCall& call, const std::string& id) {
  std::unique_lock<TClientLock> write(state_.ClientLock);
  // The delay is measured from SentMicros, set when the connection was made, not from when the
  // write completed.
  NotePublish(state_.Publishes, state_.InfoList, id, call.SentMicros, call.SentEpochMs,
              state_.Latency.PublishToArrival);
}

void TPublisher::Failed(IDnChannel* channel, const std::string& cause) {
  TDnPtr<IDnChannel> hold(channel);
  bool counted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = calls_.find(ChannelIdentity(channel));
    if (it != calls_.end() && !it->second.Answered) {
      it->second.Answered = true;
      ++figures_.Failed;
      // The cause without the details after its first colon-separated part, for the tally.
      ++figures_.FailedBy[cause.substr(0, cause.find(':') == std::string::npos ? cause.size() : cause.find(':'))];
      if (firstFailure_.empty())
        firstFailure_ = "publish " + std::to_string(it->second.Seq) + " to http://" + settings_.Host + ":" +
                        std::to_string(settings_.Port) + settings_.Path + " failed: " + cause;
      counted = true;
    }
  }
  // Only a call's first counted failure closes its channel, and only while the requestors are
  // active.
  if (!counted || !requestor_.Active()) return;
  try {
    requestor_.Close(channel, nullptr, true);
  } catch (...) {
  }
}

void TPublisher::Closed(IDnChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The entry lives until here, so late callbacks of a finished call still find it and are turned
  // away by its Answered flag.
  calls_.erase(ChannelIdentity(channel));
}

TPublishFigures TPublisher::Figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy of the figures, taken under the lock.
  return figures_;
}
