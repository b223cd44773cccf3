// Accepts inbound connections, one accept outstanding at a time. The accept completes
// through the reactor like any other operation; the listener itself is the work item that
// turns it into a channel, registers it and reports it.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnAbstractLogger.h"
#include "engine/DnComponent.h"
#include "engine/DnRetryTimer.h"
#include "engine/DnTcpReactor.h"

using TDnClientTcpConnect = std::function<void(TDnThreadContext* Context, IDnChannel* Channel)>;
using TDnCreateTcpChannel = std::function<void(TDnThreadContext* Context, platform::SocketHandle Socket,
                                               const platform::SocketAddress& Addr, TDnTcpReactor* Reactor,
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
  // Lets other sockets (other processes) listen on the same address and port, the kernel
  // spreading the incoming connections over them.
  bool ReusePort = false;
  bool KeepAlive = false;  // kept with the settings, not applied
  TDnComponentRef<TDnTcpReactor> Reactor{this};
  // Runs the accepts on its worker threads. Retries are posted from a timer thread that
  // switching off waits for, so an executor that runs items on the posting thread (a simple
  // executor) suits only a listener that never runs out of descriptors.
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
  // Without descriptors for the next connection it does not give up: it logs the error once
  // for the whole episode and tries again a little later, until a connection is accepted.
  void IssueAccept(TDnThreadContext* Context);
  // The accept posted at switch-on or by a retry: issued only while the listener is still
  // switched on by the same switch-on (one switched off, or off and on again, has none due).
  void IssueScheduledAccept(uint64_t Activation, TDnThreadContext* Context);
  void LogError(const std::string& Msg);

protected:
  bool TurnOn() override;
  bool TurnOff() override;

private:
  void IssueAcceptLogged(TDnThreadContext* Context);
  void AcceptCompleted(TDnThreadContext* Context);
  TDnPtr<TDnTcpChannel> CreateChannel(TDnThreadContext* Context, platform::SocketHandle Socket,
                                      const platform::SocketAddress& RemoteAddr);
  void CloseAcceptSocket();
  // Out of descriptors (or socket memory): no accept is outstanding until the retry.
  void PauseAccepting(uint32_t Error);
  // On the retry timer's thread: hands the next try to a worker.
  void PostScheduledAccept();

  std::string address_ = "0.0.0.0";
  platform::SocketHandle listenSocket_ = platform::kInvalidSocket;
  platform::SocketAddress listenAddr_;
  TDnMutex listenerLock_;
  platform::SocketHandle acceptSocket_ = platform::kInvalidSocket;
  RequestOverlapped acceptOverlapped_;
  // The worker that issued the outstanding accept, kept from retiring.
  TDnThreadPin pin_;
  uint32_t acceptError_ = 0;
  // Counts switch-ons; read by the retry timer's thread.
  std::atomic<uint64_t> activation_{0};
  // An episode without descriptors is under way (its error was logged).
  bool exhausted_ = false;
  TDnRetryTimer retryTimer_{[this] { PostScheduledAccept(); }};
};

// Posted at activation, and after a pause without descriptors, so that the accept is issued
// on a worker thread.
class TDnAcceptExWrapper : public TDnObject, public IDnIOResponse {
public:
  TDnAcceptExWrapper(TDnTcpListener* listener, uint64_t activation) : Listener(listener), Activation(activation) {}
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext* Context) override { Listener->IssueScheduledAccept(Activation, Context); }
  TDnTcpListener* const Listener;
  const uint64_t Activation;
};
