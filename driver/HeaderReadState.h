// The state of one channel's response-header reads (see THeaderReads' rule in LoadDriver.h:
// at most one read per channel with the engine at a time). It lives on the channel itself, as
// its custom data, in one atomic word: the reads of different clients then share no lock, and
// a reply costs two atomic updates here instead of two holds of a mutex over every client.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/DnInterfaces.h"

class THeaderReadState : public TDnCustomData {
public:
  enum class TAsk {
    Start,      // no read is with the engine: start one now
    Deferred,   // one is: this one starts when that one's reply has been taken
    Over,       // the dialogue has ended: no read starts any more
  };

  // A reply is awaited (a request's write has completed).
  TAsk AskRead();
  // The handler has taken the reply of the read in flight. True: a deferred read takes its
  // place now (the caller starts it); false: none waits, no read is in flight any more.
  bool ReadTaken();
  // The dialogue is over: deferred reads are dropped, later asks answer Over.
  void EndDialogue();
  // Back to the state of a new channel (its client record is gone).
  void Forget() { word_.store(0, std::memory_order_release); }

  // The state attached to channel, attached now if it has none. Null for a channel whose
  // custom data is something else.
  static THeaderReadState* Of(IDnChannel* channel);

private:
  static constexpr uint32_t kInFlight = 1;
  static constexpr uint32_t kOver = 2;
  static constexpr uint32_t kOneDeferred = 4;  // the rest of the word counts deferred reads
  std::atomic<uint32_t> word_{0};
};
