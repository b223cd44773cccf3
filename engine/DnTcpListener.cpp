#include "engine/DnTcpListener.h"

#include <chrono>
#include <utility>

#include "engine/DnTcpChannel.h"
#include "platform/WinSockErrors.h"

namespace {
constexpr int kMaxAcceptAttempts = 10000;

// How long accepting rests when there is no descriptor for the next connection. Connections
// wait in the backlog meanwhile; the pause ends when other connections have closed.
constexpr std::chrono::milliseconds kExhaustedRetryDelay{50};

// Errors of a moment without descriptors (of the process or the system) or socket memory.
// Trying again at once fails the same way, and giving up would end accepting for good.
bool IsExhaustion(uint32_t error) { return error == platform::kWsaEmfile || error == platform::kWsaEnobufs; }
}  // namespace

void TDnTcpListener::SetActive(bool value) {
  TDnLock lock(listenerLock_);
  TDnComponent::SetActive(value);
}

void TDnTcpListener::SetAddress(const std::string& value) {
  platform::SocketAddress parsed;
  if (platform::ParseNumericAddress(value, parsed)) address_ = value;
}

void TDnTcpListener::LogError(const std::string& Msg) { DnLogQuietly(Logger.get(), LogLevel, Msg); }

bool TDnTcpListener::TurnOn() {
  TDnLock lock(listenerLock_);
  if (!Reactor.get() || !Executor.get()) throw EDnException(ErrInvalidConfiguration, 0, "TDnTcpListener");
  pin_.Release();
  exhausted_ = false;
  listenAddr_ = platform::SocketAddress();
  if (!platform::ParseNumericAddress(address_, listenAddr_)) listenAddr_ = platform::Ipv4SocketAddress(INADDR_NONE, 0);
  listenAddr_.SetPort(static_cast<uint16_t>(Port));
  listenSocket_ = platform::WSASocket(listenAddr_.Family());
  if (listenSocket_ == platform::kInvalidSocket)
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "WSASocket");
  platform::CreateIoCompletionPort(listenSocket_, Reactor->PortHandle(), 0, ConcurrencyValue);
  platform::SetReuseAddr(listenSocket_, true);
  // An IPv6 address means that family only: "::" beside "0.0.0.0" on one port is then two
  // listeners rather than one that already took both.
  if (listenAddr_.IsV6()) platform::SetV6Only(listenSocket_, true);
  if (ReusePort) platform::SetReusePort(listenSocket_, true);
  // A failed step leaves the listening socket closed rather than leaking it.
  if (platform::bind(listenSocket_, listenAddr_) != 0) {
    const uint32_t error = platform::LastError();
    platform::closesocket(std::exchange(listenSocket_, platform::kInvalidSocket));
    throw EDnException(0, static_cast<int32_t>(error), "Bind failed. Port is " + std::to_string(Port));
  }
  if (platform::listen(listenSocket_, BackLog) != 0) {
    const uint32_t error = platform::LastError();
    platform::closesocket(std::exchange(listenSocket_, platform::kInvalidSocket));
    throw EDnException(0, static_cast<int32_t>(error), "Listen failed. Port is " + std::to_string(Port) + ".");
  }
  try {
    retryTimer_.Start();
  } catch (...) {
    platform::closesocket(std::exchange(listenSocket_, platform::kInvalidSocket));
    throw;
  }
  auto wrapper = DnMake<TDnAcceptExWrapper>(this, ++activation_);
  Executor->PostEvent(wrapper.get());
  return true;
}

bool TDnTcpListener::TurnOff() {
  TDnLock lock(listenerLock_);
  retryTimer_.Stop();
  if (listenSocket_ != platform::kInvalidSocket) {
    platform::shutdown(listenSocket_, 2);
    platform::closesocket(std::exchange(listenSocket_, platform::kInvalidSocket));
  }
  // The outstanding accept is aborted now. Its completion only finds the listener off, and
  // it may never run at all (an executor switched off drops it), so the accept's socket and
  // its pin are given back here.
  CloseAcceptSocket();
  pin_.Release();
  return false;
}

void TDnTcpListener::CloseAcceptSocket() {
  if (acceptSocket_ == platform::kInvalidSocket) return;
  platform::shutdown(acceptSocket_, 1);
  platform::closesocket(std::exchange(acceptSocket_, platform::kInvalidSocket));
}

void TDnTcpListener::IssueAccept(TDnThreadContext* Context) {
  // An accept that completes at once is handled on another worker, which must not find the
  // accept fields half written.
  TDnLock lock(listenerLock_);
  uint32_t error = 0;
  for (int attempt = 0; attempt < kMaxAcceptAttempts; ++attempt) {
    acceptError_ = 0;
    acceptOverlapped_ = RequestOverlapped{};
    acceptOverlapped_.Request = static_cast<IInterface*>(static_cast<IDnIOErrorSink*>(this));
    acceptOverlapped_.IsRequest = kRecordOfWorkItem;
    pin_ = TDnThreadPin(Context);
    acceptSocket_ = platform::WSASocket(listenAddr_.Family());
    if (acceptSocket_ == platform::kInvalidSocket) {
      error = platform::LastError();
      pin_.Release();
      if (!IsExhaustion(error)) throw EDnException(0, static_cast<int32_t>(error), "WSASocket");
      PauseAccepting(error);
      return;
    }
    if (platform::AcceptEx(listenSocket_, acceptSocket_, &acceptOverlapped_.Overlapped) == 0) return;
    error = platform::LastError();  // before closing the socket, whose calls set their own
    if (error == platform::kErrorIoPending) return;
    CloseAcceptSocket();
    if (IsExhaustion(error)) {
      pin_.Release();
      PauseAccepting(error);
      return;
    }
  }
  pin_.Release();
  throw EDnException(0, static_cast<int32_t>(error), "AcceptEx Max loop!");
}

void TDnTcpListener::PauseAccepting(uint32_t Error) {
  if (!exhausted_) {
    exhausted_ = true;
    LogError("Accepting paused with Error: " + std::to_string(Error) + ": " + platform::ErrorMessageText(Error) +
             " Retrying every " + std::to_string(kExhaustedRetryDelay.count()) + " ms.");
  }
  retryTimer_.Arm(kExhaustedRetryDelay);
}

void TDnTcpListener::PostScheduledAccept() {
  TDnAbstractExecutor* executor = Executor.get();
  if (!executor) return;
  auto wrapper = DnMake<TDnAcceptExWrapper>(this, activation_.load());
  // A refused try is not the end of accepting either.
  if (!executor->PostEvent(wrapper.get())) retryTimer_.Arm(kExhaustedRetryDelay);
}

void TDnTcpListener::IssueScheduledAccept(uint64_t Activation, TDnThreadContext* Context) {
  TDnLock lock(listenerLock_);
  // The socket rather than Active: an executor that runs the item at once runs it inside
  // TurnOn, before Active is set.
  if (listenSocket_ == platform::kInvalidSocket || Activation != activation_.load()) return;
  IssueAccept(Context);
}

void TDnTcpListener::IssueAcceptLogged(TDnThreadContext* Context) {
  try {
    IssueAccept(Context);
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

TDnPtr<TDnTcpChannel> TDnTcpListener::CreateChannel(TDnThreadContext* Context, platform::SocketHandle Socket,
                                                    const platform::SocketAddress& RemoteAddr) {
  TDnPtr<TDnTcpChannel> channel;
  if (OnCreateChannel) {
    try {
      OnCreateChannel(Context, Socket, RemoteAddr, Reactor.get(), channel);
    } catch (const std::exception& e) {
      LogError(e.what());
      channel = nullptr;
    }
  }
  if (!channel) channel = DnMake<TDnTcpChannel>(Reactor.get(), Socket, RemoteAddr);
  if (OnCreatedChannel) OnCreatedChannel(static_cast<IDnChannel*>(channel.get()));
  return channel;
}

void TDnTcpListener::AcceptCompleted(TDnThreadContext* Context) {
  TDnLock lock(listenerLock_);
  // The accept failed because the listener was switched off, which gave back its socket and
  // its pin: nothing is reported.
  if (!Active()) return;
  if (acceptError_ != 0) {
    CloseAcceptSocket();
    pin_.Release();
    // Out of descriptors is not a fault of this accept: it pauses accepting.
    if (IsExhaustion(acceptError_)) {
      PauseAccepting(acceptError_);
      return;
    }
    LogError("AcceptEx raise with Error: " + std::to_string(acceptError_) + ": " +
             platform::ErrorMessageText(acceptError_));
    IssueAcceptLogged(Context);
    return;
  }
  if (std::exchange(exhausted_, false)) LogError("Accepting again.");
  const uint64_t activation = activation_.load();
  platform::SocketAddress local, remote;
  platform::GetAcceptExSockaddrs(acceptSocket_, local, remote);
  TDnPtr<TDnTcpChannel> channel = CreateChannel(Context, std::exchange(acceptSocket_, platform::kInvalidSocket), remote);
  Reactor->AddChannel(static_cast<IDnChannel*>(channel.get()));
  if (OnIncoming) {
    try {
      OnIncoming(Context, static_cast<IDnChannel*>(channel.get()));
    } catch (const std::exception& e) {
      LogError(e.what());
    }
  }
  // A handler may have switched the listener off (or off and on, which issued its own accept).
  if (Active() && activation == activation_.load()) IssueAcceptLogged(Context);
}
