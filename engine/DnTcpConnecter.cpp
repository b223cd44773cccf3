/*
 * Outbound connects go to a watcher built at switch-on and dropped at switch-off; the connecter
 * passes itself as handler, so results return through DoConnect or DoConnectError, which raise
 * OnConnect or OnError.
 */
#include "engine/DnTcpConnecter.h"

bool TDnTcpConnecter::TurnOn() {
  auto watcher = std::make_unique<TDnTcpConnectWatcher>();
  watcher->Reactor = Reactor.get();
  watcher->Logger = Logger.get();
  watcher->LogLevel = LogLevel;
  watcher->Executor = Executor.get();
  watcher->SetActive(true);  // raises when Reactor, Logger or Executor is missing
  // Stored only after SetActive succeeded: when it raises, the unique_ptr frees the watcher and
  // none is kept.
  watcher_ = std::move(watcher);
  return true;
}

bool TDnTcpConnecter::TurnOff() {
  if (watcher_) watcher_->SetActive(false);
  watcher_.reset();
  return false;
}

void TDnTcpConnecter::Connect(IDnChannel* Channel, void* Key, uint32_t TimeOut) {
  CheckActive();
  watcher_->MakeConnect(Channel, Key, TimeOut, static_cast<IDnTcpConnectHandler*>(this));
}

void TDnTcpConnecter::DoConnect(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& IP,
                                uint16_t Port) {
  // Holds the channel for as long as the event runs.
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnConnect, Context, Channel, Key, IP, Port);
}

void TDnTcpConnecter::DoConnectError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) {
  TDnPtr<IDnChannel> hold(Channel);
  RaiseEvent(OnError, Context, Channel, Key, ErrorCode);
}
