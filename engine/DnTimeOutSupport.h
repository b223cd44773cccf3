// Carries a detected channel time-out from the reactor's completion thread to an executor
// thread: the handler interface the reactor implements and the work item that calls it.
#pragma once
#include "engine/DnInterfaces.h"
#include "engine/DnObject.h"

class TDnThreadContext;

// Told on an executor thread that a channel's time-out has passed.
struct IDnTimeOutHandler : public virtual IInterface {
  virtual void TimeOutExpired(TDnThreadContext* Context, IDnChannel* Channel) = 0;
};

// One time-out packet's work item: lives while the executor holds it, and holds the channel
// (counted) and the handler (counted as its implementer counts; the reactor does not).
class TDnTimeOutWrapper final : public TDnObject, public IDnIOResponse {
public:
  TDnTimeOutWrapper(IDnChannel* Channel, IDnTimeOutHandler* Handler);

  // The channel as IDnChannelAffinity, or none when it offers no affinity.
  TDnPtr<IInterface> GetChannel() override;
  // Calls Handler.TimeOutExpired(Context, Channel) on the executor's thread.
  void CallHandler(TDnThreadContext* Context) override;

private:
  ~TDnTimeOutWrapper() override = default;

  const TDnPtr<IDnChannel> Channel;
  const TDnPtr<IDnTimeOutHandler> Handler;
};
