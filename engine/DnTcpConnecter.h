// The component through which the application makes outbound connections.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/DnTcpAbstractRequestor.h"
#include "engine/DnTcpConnect.h"

using TDnTcpConnect = std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key,
                                         const std::string& IP, uint16_t Port)>;
using TDnTcpConnectError =
    std::function<void(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode)>;

class TDnTcpConnecter : public TDnTcpAbstractRequestor, public IDnTcpConnectHandler {
public:
  explicit TDnTcpConnecter(TDnComponent* owner = nullptr) : TDnTcpAbstractRequestor(owner) {}
  ~TDnTcpConnecter() override { SetActive(false); }

  // Starts connecting a channel made by the reactor's MakeChannel; TimeOut in seconds, 0 for
  // none. The result comes as OnConnect or OnError. Any thread.
  void Connect(IDnChannel* Channel, void* Key, uint32_t TimeOut);

  TDnTcpConnect OnConnect;
  TDnTcpConnectError OnError;

  void DoConnect(TDnThreadContext* Context, IDnChannel* Channel, void* Key, const std::string& IP,
                 uint16_t Port) override;
  void DoConnectError(TDnThreadContext* Context, IDnChannel* Channel, void* Key, uint32_t ErrorCode) override;

protected:
  bool TurnOn() override;
  bool TurnOff() override;

private:
  std::unique_ptr<TDnTcpConnectWatcher> watcher_;
};
