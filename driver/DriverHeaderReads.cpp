// At most one response-header read per client is with the engine at a time (see
// THeaderReads in LoadDriver.h for why); the others wait on the channel's THeaderReadState
// until the one before has taken its body.

#include "driver/HeaderReadState.h"
#include "driver/LoadDriver.h"

void TLoadDriver::RequestHeader(IDnChannel* channel) {
  THeaderReadState* reads = THeaderReadState::Of(channel);
  const THeaderReadState::TAsk ask = reads ? reads->AskRead() : THeaderReadState::TAsk::Start;
  if (ask == THeaderReadState::TAsk::Over) {
    // A write of the ended dialogue finished late: no reply is awaited, and the close
    // that ended it must not wait behind this write.
    TcpRequestor.Close(channel, nullptr, true);
    return;
  }
  if (ask == THeaderReadState::TAsk::Deferred) return;
  try {
    HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
  } catch (...) {
    if (reads) reads->Forget();
    throw;
  }
}

void TLoadDriver::HeaderTaken(IDnChannel* channel) {
  THeaderReadState* reads = THeaderReadState::Of(channel);
  if (reads && reads->ReadTaken()) HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
}

void TLoadDriver::EndDialogue(IDnChannel* channel) {
  if (THeaderReadState* reads = THeaderReadState::Of(channel)) reads->EndDialogue();
}

void TLoadDriver::ForgetHeaderReads(IDnChannel* channel) {
  if (THeaderReadState* reads = THeaderReadState::Of(channel)) reads->Forget();
}
