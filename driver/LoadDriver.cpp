#include "driver/LoadDriver.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "driver/ClientRecords.h"
#include "driver/CommaList.h"
#include "driver/DriverErrors.h"
#include "driver/IntegerText.h"
#include "driver/LostClientRecords.h"
#include "driver/RequestComposer.h"
#include "driver/ResponseBody.h"
#include "driver/TextLines.h"
#include "engine/DnHttpRequest.h"
#include "engine/DnTcpChannel.h"

namespace {
// The connecter counts this in seconds: more than a day, so a connect never times out.
constexpr uint32_t kConnectTimeOut = 120000;
// Largest header the driver reads per receive.
constexpr int32_t kMaxHeaderSize = 1024;
// How long one round of a Stop waits for the engine to report closed clients.
constexpr auto kCloseRoundWait = std::chrono::milliseconds(10);
// A Stop that has seen no client go for this long stops waiting and lets go of the records
// that are left: every close it issued ends in an event, so this is only a guard against a
// fault elsewhere turning Stop into a hang.
constexpr auto kStopGiveUp = std::chrono::seconds(20);
}  // namespace

TLoadDriver::TLoadDriver(IDriverSettingsSource& settings, TDriverHooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {
  WinSockMgr.SetName("WinSockMgr");

  Logger.SetName("Logger");
  Logger.SetMinLevel(llMandatory);
  Logger.SetShowProcessId(false);
  Logger.SetProcessIdWidth(5);
  Logger.SetShowThreadId(false);
  Logger.SetThreadIdWidth(5);
  Logger.SetShowDateTime(false);
  Logger.SetDateTimeFormat("ss.nn.hh mm.dd.yyyy");
  // OnLogMessage stays unassigned: the driver's log lines go nowhere.

  ThreadExecutor.SetName("ThreadExecutor");
  ThreadExecutor.SetMinThread(16);
  ThreadExecutor.SetMaxThread(16);
  ThreadExecutor.SetMaxQueueSize(2147483647);
  ThreadExecutor.SetPreCreateThreads(true);
  ThreadExecutor.SetSyncContextCreating(true);
  ThreadExecutor.SetRefuseOverload(false);
  ThreadExecutor.Logger.Set(&Logger);
  ThreadExecutor.LogLevel = llMandatory;

  TcpReactor.SetName("TcpReactor");
  TcpReactor.Executor.Set(&ThreadExecutor);
  TcpReactor.Logger.Set(&Logger);
  TcpReactor.LogLevel = llMandatory;
  TcpReactor.OnTimeOut = [this](TDnThreadContext* c, IDnChannel* ch) { TcpReactorTimeOut(c, ch); };

  TcpListener.SetName("TcpListener");
  TcpListener.Port = 4532;
  TcpListener.SetAddress("0.0.0.0");
  TcpListener.UseNagle = true;
  TcpListener.BackLog = 2147483647;
  TcpListener.KeepAlive = false;
  TcpListener.Reactor.Set(&TcpReactor);
  TcpListener.Executor.Set(&ThreadExecutor);
  TcpListener.Logger.Set(&Logger);
  TcpListener.OnIncoming = [this](TDnThreadContext* c, IDnChannel* ch) { TcpListenerIncoming(c, ch); };

  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&TcpConnecter),
                                     static_cast<TDnTcpAbstractRequestor*>(&HttpRequestor),
                                     static_cast<TDnTcpAbstractRequestor*>(&TcpRequestor)}) {
    r->Reactor.Set(&TcpReactor);
    r->Executor.Set(&ThreadExecutor);
    r->Logger.Set(&Logger);
  }
  TcpConnecter.SetName("TcpConnecter");
  TcpConnecter.OnConnect = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const std::string& ip, uint16_t p) {
    TcpConnecterConnect(c, ch, k, ip, p);
  };
  TcpConnecter.OnError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpConnecterError(c, ch, k, e);
  };

  HttpRequestor.SetName("HttpRequestor");
  HttpRequestor.OnHttpHeader = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const std::string& r, bool eom) {
    HttpRequestorHttpHeader(c, ch, k, r, eom);
  };
  HttpRequestor.OnTcpError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorError(c, ch, k, e);
  };
  HttpRequestor.OnTcpClientClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) {
    TcpRequestorClientClose(c, ch, k);
  };

  TcpRequestor.SetName("TcpRequestor");
  TcpRequestor.OnWrite = [this](TDnThreadContext* c, IDnChannel* ch, void* k, const char* b, uint32_t n) {
    TcpRequestorWrite(c, ch, k, b, n);
  };
  TcpRequestor.OnClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) { TcpRequestorClose(c, ch, k); };
  TcpRequestor.OnError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorError(c, ch, k, e);
  };
  TcpRequestor.OnClientClose = [this](TDnThreadContext* c, IDnChannel* ch, void* k) {
    TcpRequestorClientClose(c, ch, k);
  };
  TcpRequestor.OnCloseError = [this](TDnThreadContext* c, IDnChannel* ch, void* k, uint32_t e) {
    TcpRequestorCloseError(c, ch, k, e);
  };
}

TLoadDriver::~TLoadDriver() {
  try {
    StopDriver();
  } catch (...) {
    // Nothing can be shown any more; the components switch themselves off below.
  }
  TClientList records;
  TInfoList infos;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    records.swap(state_.ClientList);
    infos.swap(state_.InfoList);
  }
}

// ---------------------------------------------------------------------------------------
// Front-end entry points

void TLoadDriver::StartStopClick() {
  // The button is enabled again while a Stop waits for its clients; a click then would
  // stop a second time inside the first Stop and leave the two disagreeing about Running.
  if (stopping_) return;
  if (!running_)
    StartDriver();
  else
    StopDriver();
  running_ = !running_;
  if (hooks_.RunningChanged) hooks_.RunningChanged(running_);
  if (!running_) return;
  const uint64_t generation = runGeneration_;
  state_.Settings.ServerPort = static_cast<uint16_t>(IntegerValue(settings_.ServerPortText()));
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.StartTick = state_.Clock.Tick();
    counters_.RampTime = 0;
  }
  OpenConnections(TargetCount());
  // A Stop clicked during the ramp-up ran inside it; the ramp-up timer stays off then.
  if (running_ && generation == runGeneration_) SetMakeTimer(true);
}

void TLoadDriver::MakeTimerTimer() {
  SetMakeTimer(false);
  const uint64_t generation = runGeneration_;
  try {
    OpenConnections(TargetCount());
  } catch (...) {
    if (running_ && generation == runGeneration_) SetMakeTimer(true);
    throw;
  }
  if (running_ && generation == runGeneration_) SetMakeTimer(true);
}

bool TLoadDriver::ConTimerTimer() {
  const platform::LocaleFormats& formats = state_.Clock.LocaleFormats();
  std::vector<std::string> lines;
  std::unique_lock<TClientLock> write(state_.ClientLock);
  const uint32_t ramp =
      RampFigure(counters_, state_.ClientList.size(), state_.Clock.Tick(), [this] { return TargetCount(); });
  status_.Connected =
      "Connected: " + std::to_string(state_.ClientList.size()) + " in " + std::to_string(ramp) + " ms";
  status_.Oks = CounterLabel("OK", counters_.OkCount, counters_.OkBytes, formats);
  status_.Infos = CounterLabel("Infos", counters_.InfoCount, counters_.InfoBytes, formats);
  status_.Got = CounterLabel("Got", counters_.GotCount, counters_.GotBytes, formats);
  status_.Sent = CounterLabel("Sent", counters_.SentCount.load(std::memory_order_relaxed),
                              counters_.SentBytes.load(std::memory_order_relaxed), formats);
  lines.reserve(state_.InfoList.size());
  for (auto& [id, info] : state_.InfoList) lines.push_back(InfoLine(id, info, formats));
  if (lines == status_.MemoLines) return false;
  status_.MemoLines = std::move(lines);
  return true;
}

TDriverSnapshot TLoadDriver::Snapshot() {
  TDriverSnapshot s;
  std::unique_lock<TClientLock> write(state_.ClientLock);
  s.Clients = state_.ClientList.size();
  s.RampFigure = counters_.StartTick == 0 ? 0
                 : counters_.RampTime != 0 ? counters_.RampTime
                                           : state_.Clock.Tick() - counters_.StartTick;
  s.SentCount = counters_.SentCount.load(std::memory_order_relaxed);
  s.SentBytes = counters_.SentBytes.load(std::memory_order_relaxed);
  s.OkCount = counters_.OkCount;
  s.OkBytes = counters_.OkBytes;
  s.InfoCount = counters_.InfoCount;
  s.InfoBytes = counters_.InfoBytes;
  s.GotCount = counters_.GotCount;
  s.GotBytes = counters_.GotBytes;
  s.ConnectsMade = connectsMade_.load(std::memory_order_relaxed);
  s.FirstReplies = counters_.FirstReplyCount;
  s.LastFirstReplyMs = counters_.FirstReplyCount == 0 ? 0 : counters_.LastFirstReplyTick - counters_.StartTick;
  s.Lost = counters_.Lost;
  for (const auto& [id, info] : state_.InfoList) {
    TInfoFigures f;
    f.Id = id;
    f.Info = info.Info;
    f.Canceled = info.Canceled;
    f.Count = info.Count;
    f.ElapsedMs = static_cast<int32_t>(info.LastTick - info.FirstTick);
    f.MsPerInfo = info.Count > 0 ? static_cast<double>(f.ElapsedMs) / info.Count : 0;
    f.PerSecond = f.MsPerInfo > 0 ? RoundHalfEven(1000.0 / f.MsPerInfo) : 0;
    f.MaxPerSecond = info.MaxPerSecond;
    s.Infos.push_back(std::move(f));
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// Driver operations

void TLoadDriver::StartDriver() {
  TTextList addresses = ParseCommaList(settings_.ServerAddressText());
  TDriverSettings run;
  run.SendAnswer = settings_.SendAnswerChecked();
  run.LoginLinkMode = settings_.LoginLinkChecked();
  run.LoginLink = settings_.LoginLinkText();
  run.UserNameBase = settings_.UserNameText();
  run.ComputerNameBase = settings_.ComputerNameText();
  run.DomainBase = settings_.DomainText();
  run.ReplyTimeOut = settings_.ReplyTimeOutSeconds();
  const uint64_t maxHeld = settings_.MaxHeldResponseBytes();
  TDnReadHttpHeader::SetHeldBytesLimit(maxHeld > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                  : static_cast<int64_t>(maxHeld));
  state_.AddressList = std::move(addresses);
  addressCounter_ = 0;
  {
    // No client exists now; the lock only orders these writes before the workers' reads.
    std::unique_lock<TClientLock> write(state_.ClientLock);
    state_.ClientSequence = 0;
    run.ServerPort = state_.Settings.ServerPort;
    state_.Settings = std::move(run);
  }
  try {
    WinSockMgr.SetActive(true);
    Logger.SetActive(true);
    ThreadExecutor.SwitchPool(true);
    TcpReactor.SetActive(true);
    TcpRequestor.SetActive(true);
    HttpRequestor.SetActive(true);
    TcpConnecter.SetActive(true);
  } catch (...) {
    // A component that cannot start (no descriptors left, say) must not leave the others
    // running behind an idle window.
    TcpConnecter.SetActive(false);
    HttpRequestor.SetActive(false);
    TcpRequestor.SetActive(false);
    TcpReactor.SetActive(false);
    ThreadExecutor.SwitchPool(false);
    Logger.SetActive(false);
    WinSockMgr.SetActive(false);
    throw;
  }
}

void TLoadDriver::StopDriver() {
  struct StoppingFlag {
    bool& flag;
    explicit StoppingFlag(bool& f) : flag(f) { flag = true; }
    ~StoppingFlag() { flag = false; }
  } stoppingFlag(stopping_);
  ++runGeneration_;
  SetStartStop(false);
  SetMakeTimer(false);
  if (TcpReactor.Active()) TcpReactor.CloseAllChannels();
  CloseAllClients();
  HttpRequestor.SetActive(false);
  TcpRequestor.SetActive(false);
  TcpConnecter.SetActive(false);
  TcpReactor.SetActive(false);
  ThreadExecutor.SwitchPool(false);
  Logger.SetActive(false);
  WinSockMgr.SetActive(false);
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    headerReads_.clear();
  }
  TInfoList infos;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.Zero();
    infos.swap(state_.InfoList);
  }
}

void TLoadDriver::OpenConnections(int32_t target) {
  int64_t current;
  {
    std::shared_lock<TClientLock> read(state_.ClientLock);
    current = static_cast<int64_t>(state_.ClientList.size());
  }
  const int64_t missing = static_cast<int64_t>(target) - current;
  if (missing <= 0) return;
  const uint64_t generation = runGeneration_;
  for (int64_t k = 0; k < missing; ++k) {
    const std::string address = NextServerAddress();
    const uint16_t port = static_cast<uint16_t>(IntegerValue(settings_.ServerPortText()));
    TDnPtr<IDnChannel> channel = TcpReactor.MakeChannel(address, port, platform::kInvalidSocket);
    AddClient(state_, channel.get(), address);
    TcpConnecter.Connect(channel.get(), nullptr, kConnectTimeOut);
    if (k % 100 == 0) {
      Pump();
      // A Stop handled inside the pump has closed everything; carrying on would make
      // records for channels that nobody will ever close.
      if (generation != runGeneration_) return;
    }
  }
}

std::string TLoadDriver::NextServerAddress() {
  addressCounter_ = static_cast<int32_t>(static_cast<uint32_t>(addressCounter_) + 1u);
  const int32_t count = static_cast<int32_t>(state_.AddressList.size());
  // No address to choose from: the remainder is not taken, the error is raised instead.
  if (count == 0) throw TDivByZeroError();
  const int32_t i = addressCounter_ % count;
  return (i >= 0 && i < count) ? state_.AddressList[static_cast<size_t>(i)] : state_.AddressList[0];
}

void TLoadDriver::CloseAllClients() {
  {
    std::shared_lock<TClientLock> read(state_.ClientLock);
    for (auto it = state_.ClientList.rbegin(); it != state_.ClientList.rend(); ++it) {
      try {
        // Also a channel whose socket is closed already (Stop closes every registered socket
        // first): one with nothing in flight would otherwise never report again, and its
        // record would keep Stop waiting for good. A brutal close always ends in an event,
        // or gives way to a close already running, which ends in one.
        IDnChannel* channel = it->second.Channel.get();
        if (TcpRequestor.Active() && channel) TcpRequestor.Close(channel, nullptr, true);
      } catch (...) {
        // One client that cannot be closed must not keep the others open.
      }
    }
  }
  uint64_t lastSeen = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::shared_lock<TClientLock> read(state_.ClientLock);
      // With the requestor off (a Stop while idle, at destruction) no close was issued and
      // no event will ever remove a record: waiting would never end.
      if (state_.ClientList.empty() || !TcpRequestor.Active()) {
        SetStartStop(true);
        return;
      }
    }
    Pump();
    SetStartStop(true);
    // The records go as the workers report their channels closed; wait for the next one
    // rather than spin the main thread.
    std::unique_lock<std::mutex> lock(removedMutex_);
    removedSignal_.wait_for(lock, kCloseRoundWait, [&] { return removedCount_ != lastSeen; });
    const auto now = std::chrono::steady_clock::now();
    if (removedCount_ != lastSeen) {
      lastSeen = removedCount_;
      lastProgress = now;
    } else if (now - lastProgress > kStopGiveUp) {
      lock.unlock();
      ReleaseRemainingClients();
      SetStartStop(true);
      return;
    }
  }
}

void TLoadDriver::ReleaseRemainingClients() {
  TClientList left;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    left.swap(state_.ClientList);
  }
  DnLogQuietly(&Logger, llMandatory, "Stop gave up waiting for " + std::to_string(left.size()) + " clients to close");
}

size_t TLoadDriver::ClientCount() {
  std::shared_lock<TClientLock> read(state_.ClientLock);
  return state_.ClientList.size();
}

bool TLoadDriver::AllComponentsInactive() const {
  return !WinSockMgr.Active() && !Logger.Active() && !ThreadExecutor.PoolActive() && !TcpReactor.Active() &&
         !TcpListener.Active() && !TcpConnecter.Active() && !TcpRequestor.Active() && !HttpRequestor.Active();
}

void TLoadDriver::Pump() {
  if (hooks_.ProcessMessages) hooks_.ProcessMessages();
}

void TLoadDriver::SetMakeTimer(bool enabled) {
  if (hooks_.SetMakeTimerEnabled) hooks_.SetMakeTimerEnabled(enabled);
}

void TLoadDriver::SetStartStop(bool enabled) {
  if (hooks_.SetStartStopEnabled) hooks_.SetStartStopEnabled(enabled);
}

int32_t TLoadDriver::TargetCount() { return IntegerValue(settings_.ConnectionCountText()); }

// ---------------------------------------------------------------------------------------
// Engine event handlers (executor workers)

void TLoadDriver::Forget(IDnChannel* channel, TLossEvent event, uint32_t errorCode) {
  RemoveLostClient(state_, counters_.Lost, channel, event, errorCode);
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    headerReads_.erase(ChannelIdentity(channel));
  }
  {
    std::lock_guard<std::mutex> lock(removedMutex_);
    ++removedCount_;
  }
  removedSignal_.notify_all();
}

void TLoadDriver::TcpConnecterConnect(TDnThreadContext*, IDnChannel* Channel, void*, const std::string& IP,
                                      uint16_t) {
  TDnPtr<IDnChannel> hold(Channel);
  connectsMade_.fetch_add(1, std::memory_order_relaxed);
  try {
    // The reply time-out is the engine's channel time-out: armed by the first request,
    // pushed back by every completion, so it fires only when the server has sent nothing
    // for that long.
    if (const uint32_t timeOut = state_.Settings.ReplyTimeOut)
      if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(Channel)) object->SetTimeOut(timeOut);
    TcpRequestor.WriteString(Channel, nullptr, BuildNextRequest(state_, Channel, IP, std::string()));
  } catch (...) {
    // A client that cannot send its first request is lost like any failed client.
  }
}

void TLoadDriver::TcpConnecterError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  // The failed connect's socket and registration go with the record: a top-up against a
  // dead server would otherwise leave one more descriptor behind at every tick.
  ForgetAndClose(Channel, TLossEvent::ConnectError, ErrorCode);
}

void TLoadDriver::TcpReactorTimeOut(TDnThreadContext*, IDnChannel* Channel) {
  TDnPtr<IDnChannel> hold(Channel);
  MarkReplyTimedOut(state_, Channel);
  EndDialogue(Channel);
  if (TcpRequestor.Active()) TcpRequestor.Close(Channel, nullptr, true);
}

void TLoadDriver::TcpRequestorWrite(TDnThreadContext*, IDnChannel* Channel, void* Key, const char*,
                                    uint32_t BufSize) {
  TDnPtr<IDnChannel> hold(Channel);
  counters_.SentCount.fetch_add(1, std::memory_order_relaxed);
  counters_.SentBytes.fetch_add(BufSize, std::memory_order_relaxed);
  if (Key == nullptr) RequestHeader(Channel);
}

void TLoadDriver::TcpRequestorClose(TDnThreadContext*, IDnChannel* Channel, void*) {
  TDnPtr<IDnChannel> hold(Channel);
  Forget(Channel, TLossEvent::Closed);
}

void TLoadDriver::TcpRequestorError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  ForgetAndClose(Channel, TLossEvent::SocketError, ErrorCode);
}

void TLoadDriver::TcpRequestorClientClose(TDnThreadContext*, IDnChannel* Channel, void*) {
  ForgetAndClose(Channel, TLossEvent::PeerClosed, 0);
}

void TLoadDriver::ForgetAndClose(IDnChannel* channel, TLossEvent event, uint32_t errorCode) {
  TDnPtr<IDnChannel> hold(channel);
  Forget(channel, event, errorCode);
  if (TcpRequestor.Active()) TcpRequestor.Close(channel, nullptr, true);
}

void TLoadDriver::TcpRequestorCloseError(TDnThreadContext*, IDnChannel* Channel, void*, uint32_t ErrorCode) {
  TDnPtr<IDnChannel> hold(Channel);
  Forget(Channel, TLossEvent::CloseError, ErrorCode);
  if (Channel && !Channel->IsClosed()) TcpRequestor.Close(Channel, nullptr, true);
}

void TLoadDriver::TcpListenerIncoming(TDnThreadContext*, IDnChannel* Channel) {
  TDnPtr<IDnChannel> hold(Channel);
  HttpRequestor.RequestHttpHeader(Channel, nullptr, kMaxHeaderSize);
}

void TLoadDriver::HttpRequestorHttpHeader(TDnThreadContext*, IDnChannel* Channel, void*, const std::string& Received,
                                          bool EOMFound) {
  TDnPtr<IDnChannel> hold(Channel);
  if (!EOMFound) {
    MarkBadHeader(state_, Channel);
    EndDialogue(Channel);
    // The dialogue is over: the close must really happen. A graceful close parked earlier
    // (every login-link reply parks one behind the next request) would stay parked with
    // nothing left to start it, so a brutal close takes it over; otherwise the close is
    // graceful, its drain bounded by the engine.
    TcpRequestor.Close(Channel, nullptr, Channel->IsClosing());
    return;
  }
  try {
    std::string body;
    std::string headerText;
    auto* ref = dynamic_cast<IDnObjectRef*>(Channel);
    auto* object = ref ? dynamic_cast<TDnTcpChannel*>(ref->GetObjectRef()) : nullptr;
    if (object) {
      // Only this response's body: a response the server pushed right behind it stays in the
      // read-ahead for the next header read instead of being read as part of this one.
      const size_t length = ResponseBodyLength(Received, object->ReadAheadLength());
      if (length > 0) body = std::string(TrimLeadingControls(object->TakeReadAhead(length)));
      headerText = object->LastLine();
    }
    HeaderTaken(Channel);
    TDialogueContext ctx{state_, counters_, transport_};
    if (!HandleResponse(ctx, Channel, Received, body, headerText)) TcpRequestor.Close(Channel, nullptr, false);
  } catch (...) {
    TcpRequestor.Close(Channel, nullptr, false);
  }
}

void TLoadDriver::TRequestorTransport::Send(IDnChannel* channel, std::string text) {
  driver_.TcpRequestor.WriteString(channel, nullptr, std::move(text));
}

void TLoadDriver::TRequestorTransport::Wait(IDnChannel* channel) { driver_.RequestHeader(channel); }

void TLoadDriver::RequestHeader(IDnChannel* channel) {
  const uintptr_t id = ChannelIdentity(channel);
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    THeaderReads& reads = headerReads_[id];
    if (reads.over) {
      // A write of the ended dialogue finished late: no reply is awaited, and the close
      // that ended it must not wait behind this write.
      TcpRequestor.Close(channel, nullptr, true);
      return;
    }
    if (reads.inFlight) {
      ++reads.deferred;
      return;
    }
    reads.inFlight = true;
  }
  try {
    HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
  } catch (...) {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    headerReads_.erase(id);
    throw;
  }
}

void TLoadDriver::HeaderTaken(IDnChannel* channel) {
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    const auto it = headerReads_.find(ChannelIdentity(channel));
    if (it == headerReads_.end() || it->second.over) return;
    if (it->second.deferred == 0) {
      headerReads_.erase(it);
      return;
    }
    --it->second.deferred;  // stays in flight: the deferred read starts now
  }
  HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
}

void TLoadDriver::EndDialogue(IDnChannel* channel) {
  std::lock_guard<std::mutex> lock(headerReadsMutex_);
  THeaderReads& reads = headerReads_[ChannelIdentity(channel)];
  reads.over = true;
  reads.deferred = 0;
}
