/*
 * Implements the time-out work item that the reactor posts to an executor thread.
 */
#include "engine/DnTimeOutSupport.h"

TDnTimeOutWrapper::TDnTimeOutWrapper(IDnChannel* Channel, IDnTimeOutHandler* Handler)
    : Channel(Channel), Handler(Handler) {}

TDnPtr<IInterface> TDnTimeOutWrapper::GetChannel() { return DnQuery<IDnChannelAffinity>(Channel); }

void TDnTimeOutWrapper::CallHandler(TDnThreadContext* Context) {
  // With no handler, the item runs and does nothing.
  if (Handler) Handler->TimeOutExpired(Context, Channel.get());
}
