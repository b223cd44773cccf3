#include "driver/HeaderReadState.h"

#include <mutex>

THeaderReadState::TAsk THeaderReadState::AskRead() {
  uint32_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if (word & kOver) return TAsk::Over;
    const uint32_t next = (word & kInFlight) ? word + kOneDeferred : word | kInFlight;
    if (word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) {
      return (word & kInFlight) ? TAsk::Deferred : TAsk::Start;
    }
  }
}

bool THeaderReadState::ReadTaken() {
  uint32_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if (word & kOver) return false;
    const bool deferred = word >= kOneDeferred;
    // A deferred read takes over the in-flight mark; without one the mark goes.
    const uint32_t next = deferred ? word - kOneDeferred : word & ~kInFlight;
    if (word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) return deferred;
  }
}

void THeaderReadState::EndDialogue() {
  // The in-flight mark stays as it was; only the deferred reads go.
  uint32_t word = word_.load(std::memory_order_acquire);
  while (!word_.compare_exchange_weak(word, (word & kInFlight) | kOver, std::memory_order_acq_rel)) {
  }
}

THeaderReadState* THeaderReadState::Of(IDnChannel* channel) {
  if (!channel) return nullptr;
  if (TDnCustomData* data = channel->GetCustomData()) return dynamic_cast<THeaderReadState*>(data);
  // The driver attaches the state when it makes a channel; one made elsewhere (an accepted
  // one) gets it on first use. Two first uses at once must not both attach one.
  static std::mutex attaching;
  std::lock_guard<std::mutex> guard(attaching);
  if (TDnCustomData* data = channel->GetCustomData()) return dynamic_cast<THeaderReadState*>(data);
  auto* state = new THeaderReadState;
  channel->SetCustomData(state);  // owned by the channel from here on
  return state;
}
