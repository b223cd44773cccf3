// Accepts inbound connections, one accept outstanding at a time. The accept completes
// through the reactor like any other operation; the listener itself is the work item that
// turns it into a channel, registers it and reports it.
#pragma once
#include <netinet/in.h>

#include <functional>
#include <string>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnTcpReactor.h"

using TDnClientTcpConnect = std::function<void(TDnThreadContext* Context, IDnChannel* Channel)>;
using TDnCreateTcpChannel = std::function<void(TDnThreadContext* Context, platform::SocketHandle Socket,
                                               const sockaddr_in& Addr, TDnTcpReactor* Reactor,
                                               TDnPtr<TDnTcpChannel>& ChannelImpl)>;
using TDnCreatedTcpChannel = std::function<void(IDnChannel* ChannelImpl)>;

class TDnTcpListener : public TDnComponent, public IDnIOErrorSink, public IDnIOResponse {
public:
  explicit TDnTcpListener(TDnComponent* owner = nullptr) : TDnComponent(owner) {}
  ~TDnTcpListener() override { SetActive(false); }

  // Switching is serialised with accept completions.
  void SetActive(bool value);
  using TDnComponent::Active;

  int16_t Port = 7080;  // signed, as stored; bound as the unsigned port with the same bits
  const std::string& Address() const { return address_; }
  // Only dotted IPv4 text is taken; anything else leaves the old address.
  void SetAddress(const std::string& value);
  bool UseNagle = true;   // kept with the settings, not applied
  int32_t BackLog = 5;
  bool KeepAlive = false;  // kept with the settings, not applied
  TDnComponentRef<TDnTcpReactor> Reactor{this};
  TDnComponentRef<TDnAbstractExecutor> Executor{this};
  TDnComponentRef<TDnAbstractLogger> Logger{this};
  TDnLogLevel LogLevel = llMandatory;
  TDnClientTcpConnect OnIncoming;
  TDnCreateTcpChannel OnCreateChannel;
  TDnCreatedTcpChannel OnCreatedChannel;

  // IDnIOErrorSink: the error of the last accept completion.
  void SetErrorCode(uint32_t ErrorCode) override { acceptError_ = ErrorCode; }
  // IDnIOResponse: the accept completion.
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext* Context) override { AcceptCompleted(Context); }

  // Issues the next accept from a worker thread (pinned while the accept is outstanding).
  void IssueAccept(TDnThreadContext* Context);
  void LogError(const std::string& Msg);

protected:
  bool TurnOn() override;
  bool TurnOff() override;

private:
  void IssueAcceptLogged(TDnThreadContext* Context);
  void AcceptCompleted(TDnThreadContext* Context);
  TDnPtr<TDnTcpChannel> CreateChannel(TDnThreadContext* Context, platform::SocketHandle Socket,
                                      const sockaddr_in& RemoteAddr);
  void CloseAcceptSocket();

  std::string address_ = "0.0.0.0";
  platform::SocketHandle listenSocket_ = platform::kInvalidSocket;
  sockaddr_in listenAddr_{};
  TDnMutex listenerLock_;
  platform::SocketHandle acceptSocket_ = platform::kInvalidSocket;
  RequestOverlapped acceptOverlapped_;
  TDnThreadContext* pinnedContext_ = nullptr;
  uint32_t acceptError_ = 0;
};

// Posted once at activation so the first accept is issued on a worker thread.
class TDnAcceptExWrapper : public TDnObject, public IDnIOResponse {
public:
  explicit TDnAcceptExWrapper(TDnTcpListener* listener) : Listener(listener) {}
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext* Context) override { Listener->IssueAccept(Context); }
  TDnTcpListener* const Listener;
};
