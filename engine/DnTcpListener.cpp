#include "engine/DnTcpListener.h"

#include "engine/DnTcpChannel.h"
#include "platform/WinSockErrors.h"

namespace {
constexpr int kMaxAcceptAttempts = 10000;
}

void TDnTcpListener::SetActive(bool value) {
  TDnLock lock(listenerLock_);
  TDnComponent::SetActive(value);
}

void TDnTcpListener::SetAddress(const std::string& value) {
  if (platform::inet_addr(value) != INADDR_NONE) address_ = value;
}

void TDnTcpListener::LogError(const std::string& Msg) { DnLogQuietly(Logger.get(), LogLevel, Msg); }

bool TDnTcpListener::TurnOn() {
  TDnLock lock(listenerLock_);
  if (!Reactor.get() || !Executor.get()) throw EDnException(ErrInvalidConfiguration, 0, "TDnTcpListener");
  pinnedContext_ = nullptr;
  listenSocket_ = platform::WSASocket();
  if (listenSocket_ == platform::kInvalidSocket)
    throw EDnException(0, static_cast<int32_t>(platform::LastError()), "WSASocket");
  listenAddr_ = sockaddr_in{};
  listenAddr_.sin_family = AF_INET;
  listenAddr_.sin_port = htons(static_cast<uint16_t>(Port));
  listenAddr_.sin_addr.s_addr = platform::inet_addr(address_);
  platform::CreateIoCompletionPort(listenSocket_, Reactor->PortHandle(), 0, ConcurrencyValue);
  platform::SetReuseAddr(listenSocket_, true);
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
  auto wrapper = DnMake<TDnAcceptExWrapper>(this);
  Executor->PostEvent(wrapper.get());
  return true;
}

bool TDnTcpListener::TurnOff() {
  TDnLock lock(listenerLock_);
  if (listenSocket_ != platform::kInvalidSocket) {
    platform::shutdown(listenSocket_, 2);
    platform::closesocket(std::exchange(listenSocket_, platform::kInvalidSocket));
  }
  return false;
}

void TDnTcpListener::CloseAcceptSocket() {
  if (acceptSocket_ == platform::kInvalidSocket) return;
  platform::shutdown(acceptSocket_, 1);
  platform::closesocket(std::exchange(acceptSocket_, platform::kInvalidSocket));
}

void TDnTcpListener::IssueAccept(TDnThreadContext* Context) {
  for (int attempt = 0; attempt < kMaxAcceptAttempts; ++attempt) {
    acceptError_ = 0;
    acceptOverlapped_ = RequestOverlapped{};
    acceptOverlapped_.Request = static_cast<IInterface*>(static_cast<IDnIOErrorSink*>(this));
    acceptOverlapped_.IsRequest = 0;
    if (pinnedContext_) {
      pinnedContext_->UnpinThread();
      pinnedContext_ = nullptr;
    }
    if (Context) Context->PinThread();
    acceptSocket_ = platform::WSASocket();
    if (acceptSocket_ == platform::kInvalidSocket) {
      const uint32_t error = platform::LastError();
      if (Context) Context->UnpinThread();
      throw EDnException(0, static_cast<int32_t>(error), "WSASocket");
    }
    bool issued = platform::AcceptEx(listenSocket_, acceptSocket_, &acceptOverlapped_.Overlapped) == 0 ||
                  platform::LastError() == platform::kErrorIoPending;
    if (!issued) CloseAcceptSocket();
    pinnedContext_ = Context;
    if (issued) return;
  }
  const uint32_t error = platform::LastError();
  if (Context) Context->UnpinThread();
  pinnedContext_ = nullptr;
  throw EDnException(0, static_cast<int32_t>(error), "AcceptEx Max loop!");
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
                                                    const sockaddr_in& RemoteAddr) {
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
  if (!Active()) {
    // The accept failed because the listener was switched off: nothing is reported, but
    // its socket and the pin on the issuing worker are given back.
    CloseAcceptSocket();
    if (pinnedContext_) std::exchange(pinnedContext_, nullptr)->UnpinThread();
    return;
  }
  if (acceptError_ != 0) {
    LogError("AcceptEx raise with Error: " + std::to_string(acceptError_) + ": " +
             platform::ErrorMessageText(acceptError_));
    CloseAcceptSocket();
    IssueAcceptLogged(Context);
    return;
  }
  sockaddr_in local{}, remote{};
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
  IssueAcceptLogged(Context);
}
