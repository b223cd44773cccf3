// The run: start and stop a test, the ramp-up and its top-ups, closing every client.

#include "driver/LoadDriver.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "driver/ClientRecords.h"
#include "driver/CommaList.h"
#include "driver/DriverErrors.h"
#include "driver/ErrorWords.h"
#include "driver/HeaderReadState.h"
#include "driver/IntegerText.h"
#include "driver/OpenFileLimit.h"
#include "engine/DnHttpRequest.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpConnect.h"
#include "engine/DnTlsSession.h"

namespace {
// The name a TLS session sends and checks: the server item as typed, an IPv6 address without
// the brackets it may be typed in (OpenSSL reads the bare form as an address).
std::string TlsNameOf(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}
// The connecter counts this in seconds: more than a day, so a connect never times out.
constexpr uint32_t kConnectTimeOut = 120000;
// The most clients made, recorded and connected together in one step of a ramp-up.
constexpr int64_t kClientsPerStep = 100;
// The front end handles its messages after the first client of a ramp-up and after every
// this many.
constexpr int64_t kClientsPerPump = 100;
// How long one round of a Stop waits for the engine to report closed clients.
constexpr auto kCloseRoundWait = std::chrono::milliseconds(10);
// A Stop that has seen no client go for this long stops waiting and lets go of the records
// that are left: every close it issued ends in an event, so this is only a guard against a
// fault elsewhere turning Stop into a hang.
constexpr auto kStopGiveUp = std::chrono::seconds(20);
}  // namespace

void TLoadDriver::Start() {
  // The button is enabled again while a Stop waits for its clients; a click then must not
  // start or stop a second time inside the first Stop.
  if (stopping_ || running_) return;
  ReserveDescriptors();
  StartEngine();
  SetRunning(true);
  const uint64_t generation = runGeneration_;
  state_.Settings.ServerPort = static_cast<uint16_t>(IntegerValue(settings_.ServerPortText()));
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.StartTick = state_.Clock.Tick();
    counters_.RampTime = 0;
  }
  if (shape_.Paced())
    StartPacing();
  else
    OpenConnections(TargetCount());
  // A Stop clicked during the ramp-up ran inside it; the ramp-up timer stays off then.
  if (running_ && generation == runGeneration_) SetMakeTimer(true);
}

void TLoadDriver::ReserveDescriptors() {
  int32_t target;
  try {
    target = TargetCount();
  } catch (const std::exception&) {
    return;  // a count that is no number is reported where the ramp-up reads it
  }
  // One growth of the descriptor table for the whole ramp-up instead of one per doubling,
  // before the engine's threads start, while no other thread may be using the table.
  platform::ReserveDescriptorTable(DescriptorsNeeded(target));
}

void TLoadDriver::Stop() {
  if (stopping_ || !running_) return;
  StopEngine();
  SetRunning(false);
}

void TLoadDriver::SetRunning(bool running) {
  running_ = running;
  if (hooks_.RunningChanged) hooks_.RunningChanged(running_);
}

void TLoadDriver::TopUp() {
  SetMakeTimer(false);
  const uint64_t generation = runGeneration_;
  try {
    if (!shape_.Paced())
      OpenConnections(TargetCount());
    else if (inPace_)
      refillDue_ = true;  // the pacing tick under way counts its clients afresh when it is done
    else
      RefillPending();
  } catch (...) {
    if (running_ && generation == runGeneration_) SetMakeTimer(true);
    throw;
  }
  if (running_ && generation == runGeneration_) SetMakeTimer(true);
}

void TLoadDriver::StartEngine() {
  ReadRunAddresses();
  TDriverSettings run;
  run.SendAnswer = settings_.SendAnswerChecked();
  run.LoginLinkMode = settings_.LoginLinkChecked();
  run.LoginLink = settings_.LoginLinkText();
  run.UserNameBase = settings_.UserNameText();
  run.ComputerNameBase = settings_.ComputerNameText();
  run.DomainBase = settings_.DomainText();
  run.ReplyTimeOut = settings_.ReplyTimeOutSeconds();
  run.StampItem = settings_.StampItemText();
  const uint64_t maxHeld = settings_.MaxHeldResponseBytes();
  TDnReadHttpHeader::SetHeldBytesLimit(maxHeld > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                  : static_cast<int64_t>(maxHeld));
  shape_ = settings_.LoadShape();
  bindFailureSaid_ = false;
  noSocketSaid_ = false;
  tlsFailureSaid_ = false;
  const TTlsSettings tls = settings_.TlsSettings();
  tls_.reset();
  if (tls.On) {
    // A CA file that cannot be read is refused before anything starts.
    tls_ = TDnTlsContext::MakeClient(TDnTlsClientSettings{tls.Verify, tls.CaFile, tls.Resume});
    tlsServerName_ = tls.ServerName;
  }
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
    publisher_.Start(settings_.PublishSettings());
  } catch (...) {
    publisher_.Stop();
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

void TLoadDriver::StopEngine() {
  struct StoppingFlag {
    bool& flag;
    explicit StoppingFlag(bool& f) : flag(f) { flag = true; }
    ~StoppingFlag() { flag = false; }
  } stoppingFlag(stopping_);
  ++runGeneration_;
  SetStartStop(false);
  SetMakeTimer(false);
  SetPaceTimer(false);
  if (TcpReactor.Active()) TcpReactor.CloseAllChannels();
  CloseAllClients();
  publisher_.Stop();
  HttpRequestor.SetActive(false);
  TcpRequestor.SetActive(false);
  TcpConnecter.SetActive(false);
  TcpReactor.SetActive(false);
  ThreadExecutor.SwitchPool(false);
  Logger.SetActive(false);
  WinSockMgr.SetActive(false);
  // The channels left hold the context until they go; a new Start makes its own.
  tls_.reset();
  TInfoList infos;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.Zero();
    state_.Live.Zero();
    followedTarget_ = 0;
    state_.UnnamedInfos = 0;
    state_.EarlyArrivals = 0;
    state_.EarliestArrivalMicros = 0;
    state_.Publishes = TPublishLedger();
    state_.Latency.Clear();
    infos.swap(state_.InfoList);
  }
}

void TLoadDriver::OpenConnections(int32_t target) {
  int64_t current;
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    current = static_cast<int64_t>(state_.ClientList.size());
    NoteTarget(state_, target);
    followedTarget_ = target;
  }
  const int64_t missing = static_cast<int64_t>(target) - current;
  if (missing <= 0) return;
  OpenClients(missing);
}

bool TLoadDriver::OpenClients(int64_t missing) {
  if (missing <= 0) return true;
  const uint64_t generation = runGeneration_;
  // While this thread opens clients it is one of the threads running: one worker fewer
  // keeps the ramp-up from being crowded off the cores by the replies of connected clients.
  struct TRampConcurrency {
    TDnThreadExecutor& executor;
    const int32_t saved;
    explicit TRampConcurrency(TDnThreadExecutor& e) : executor(e), saved(e.Concurrency()) {
      if (saved > 1) executor.SetConcurrency(saved - 1);
    }
    ~TRampConcurrency() { executor.SetConcurrency(saved); }
  } rampConcurrency(ThreadExecutor);
  // Connects that finish at once reach the workers in batches, not one wake-up per client.
  TDnConnectPostBatch batch(&ThreadExecutor);
  std::vector<TDnPtr<IDnChannel>> channels;
  std::vector<TNewClient> fresh;
  channels.reserve(kClientsPerStep);
  fresh.reserve(kClientsPerStep);
  for (int64_t k = 0; k < missing;) {
    // A step of clients: their channels, then their records under one write hold, then
    // their connects. A step ends where the front end gets to handle its messages.
    const int64_t nextPump = (k + kClientsPerPump - 1) / kClientsPerPump * kClientsPerPump;
    const int64_t stepEnd = std::min({missing, k + kClientsPerStep, nextPump + 1});
    const bool pumpAfter = stepEnd == nextPump + 1;
    channels.clear();
    fresh.clear();
    // A channel that cannot be made ends the ramp-up, after the ones made before it in this
    // step have been recorded and connected: with its error when it is another fault, and
    // with every client not opened counted as lost when no socket could be had.
    std::exception_ptr failure;
    std::optional<EDnException> noSocket;
    try {
      for (; k < stepEnd; ++k) {
        const TServerAddress& server = NextServerAddress();
        platform::SocketAddress address = server.Address;
        address.SetPort(static_cast<uint16_t>(IntegerValue(settings_.ServerPortText())));
        TDnPtr<IDnChannel> channel;
        try {
          channel = TcpReactor.MakeChannel(address, platform::kInvalidSocket);
        } catch (const EDnException& e) {
          if (e.ErrorCode != 0) throw;  // not the system refusing a socket
          noSocket = e;
          break;
        }
        channel->SetCustomData(new THeaderReadState);
        if (tls_)
          if (TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel.get()))
            object->AttachTls(tls_->NewSession(tlsServerName_.empty() ? TlsNameOf(server.Host) : tlsServerName_));
        // A client whose bind failed is lost before it has a record; its channel and socket
        // go here, and the next top-up tries again with the next source address.
        if ((state_.SourceList[0].empty() && state_.SourceList[1].empty()) || BindToNextSource(channel.get())) {
          fresh.push_back(TNewClient{channel.get(), server.Host});
          channels.push_back(std::move(channel));
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    AddClients(state_, fresh);
    for (size_t i = 0; i < channels.size(); ++i) {
      try {
        TcpConnecter.Connect(channels[i].get(), ConnectKey(state_.Clock.Micros()), kConnectTimeOut);
      } catch (const EDnException& e) {
        // The records of this step that will never hear of a connect go again, so that
        // nothing waits for them.
        for (size_t j = i; j < channels.size(); ++j) RemoveClient(state_, channels[j].get());
        // A socket the system would not register is no socket for its client either.
        if (e.ErrorCode != 0) throw;
        CountNoSocket(static_cast<int64_t>(channels.size() - i) + (missing - k), e);
        return false;
      } catch (...) {
        for (size_t j = i; j < channels.size(); ++j) RemoveClient(state_, channels[j].get());
        throw;
      }
    }
    if (noSocket) {
      batch.Flush();
      CountNoSocket(missing - k, *noSocket);
      return false;
    }
    if (failure) std::rethrow_exception(failure);
    if (pumpAfter) {
      // What the batch holds is posted before the pump, which may stop the engine.
      batch.Flush();
      Pump();
      // A Stop handled inside the pump has closed everything; carrying on would make
      // records for channels that nobody will ever close.
      if (generation != runGeneration_) return true;
    }
  }
  return true;
}

void TLoadDriver::SayTlsFailureOnce() {
  if (!tls_ || tlsFailureSaid_) return;
  std::string words;
  if (tls_->FirstFailure(&words) == 0) return;
  // Said once: a server the clients cannot agree with fails every one of them the same way.
  tlsFailureSaid_ = true;
  words = "TLS handshake failed: " + words + " (clients counted as tls failed)";
  DnLogQuietly(&Logger, llMandatory, words);
  if (hooks_.Notice) hooks_.Notice(words);
}

void TLoadDriver::CountNoSocket(int64_t clients, const EDnException& cause) {
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.Lost.NoSocket += static_cast<uint32_t>(clients);
  }
  // Said once: when descriptors run out they do so at every top-up, and a line each time
  // would bury everything else.
  if (noSocketSaid_) return;
  noSocketSaid_ = true;
  const std::string words = EngineFailureInWords(cause) + "; " + std::to_string(clients) +
                            " clients could not be opened (counted as lost, no socket; tried again at each top-up)";
  DnLogQuietly(&Logger, llMandatory, words);
  if (hooks_.Notice) hooks_.Notice(words);
}

const TServerAddress& TLoadDriver::NextServerAddress() {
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
    for (auto it = state_.ClientList.begin(); it != state_.ClientList.end(); ++it) {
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
    state_.Live.Established.store(0, std::memory_order_relaxed);
    state_.Live.Replied = 0;
    state_.Live.Leaving = 0;
    state_.Live.Retiring = 0;
  }
  DnLogQuietly(&Logger, llMandatory, "Stop gave up waiting for " + std::to_string(left.size()) + " clients to close");
}

size_t TLoadDriver::ClientCount() {
  std::shared_lock<TClientLock> read(state_.ClientLock);
  return state_.ClientList.size();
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
