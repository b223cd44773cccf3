// Per-socket state behind the generation-tagged socket handles (private to platform/).
//
// A handle is (generation << 32) | slot index. Slots live in fixed-size chunks that are never
// freed, so a stale handle, an epoll event still in a dequeuer's hands or a connect event may
// always look at its slot: it locks the slot and finds the generation moved on. A slot's
// generation advances when its socket is closed, before the descriptor is closed, so no stale
// handle can reach the descriptor number the kernel hands out next.
//
// Lifetimes: the state of an open socket is guarded by its own mutex. Every system call on
// the descriptor is made under that mutex, so closing (which swaps the descriptor out under it)
// never races a send, receive, accept or poll on the same number.
//
// Lock order: a socket lock may be taken before a port lock (CompletionPortTable.h), never
// after one. No code holds two socket locks except the connect-event poll, which takes them
// in slot order.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/CompletionPort.h"
#include "platform/SmallLock.h"
#include "platform/Sockets.h"

namespace platform::detail {

// One outstanding overlapped operation; overlapped is null while the slot is idle.
struct PendingIo {
  Overlapped* overlapped = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  // Receive slot only: an outstanding accept that will hand its connection to this socket.
  SocketHandle acceptInto = kInvalidSocket;
  // Receive slot only: gives the buffer when the socket is readable (buffer stays null).
  ReceiveBufferSource* source = nullptr;
};

enum class ConnectState : uint8_t {
  kNone,        // no connect was started
  kInProgress,  // a non-blocking connect is under way
  kEnded,       // ended (either way) and not yet reported
  kReported,    // its result was read through the connect event
};

// The addresses of the connection an accept handed to a socket, kept for the accepter to read.
struct AcceptedAddresses {
  SocketAddress local;
  SocketAddress remote;
};

// One slot per socket, of which there are as many as connections: the fields are ordered by
// size so that the slot pays no padding, and what only accepted sockets need is held apart.
struct SocketState {
  uintptr_t key = 0;    // completion key of every packet of this socket
  WsaEvent connectEvent = kInvalidEvent;  // the connect event tied to the socket, told when it closes
  PendingIo receive;  // receive or accept
  PendingIo send;
  // The socket holds a connection handed over by an accept: its addresses.
  std::unique_ptr<AcceptedAddresses> accepted;
  SmallMutex lock;
  uint32_t generation = 1;  // of the live socket, or of the next one while the slot is free
  int fd = -1;
  PortHandle port = 0;  // the completion port the socket is associated with; 0 = none
  bool open = false;
  // The descriptor is in the port's epoll set. It joins when an operation first has to wait,
  // not at association: most operations of a connection succeed as they are tried, and a
  // ramp-up's thread associating thousands of sockets is spared a system call for each.
  bool watched = false;
  // No receive has found the socket empty since epoll last reported it readable (or it is not
  // watched yet). While it is false a receive waits for the next edge without trying: the
  // reply a client awaits right after its request went out is not there yet, and the try
  // would cost a system call (and a receive buffer taken and given back) every exchange.
  bool mayHaveData = true;
  // epoll has reported the peer's end (or a failure): from then on a receive always tries,
  // since the end raises no further edge.
  bool peerHungUp = false;
  bool listening = false;
  bool sendShutDown = false;  // our own side stopped sending (shutdown 1 or 2)
  ConnectState connect = ConnectState::kNone;
  // An operation that finishes at once queues no packet: its starter handles the result.
  bool skipPortOnSuccess = false;

  // Back to the state of a fresh slot, keeping the generation.
  void Reset();
};

inline uint32_t SlotIndexOf(SocketHandle h) { return static_cast<uint32_t>(h); }
inline uint32_t GenerationOf(SocketHandle h) { return static_cast<uint32_t>(h >> 32); }
inline SocketHandle MakeSocketHandle(uint32_t index, uint32_t generation) {
  return (static_cast<SocketHandle>(generation) << 32) | index;
}

// The slot of an index, or null when no slot with that index was ever made.
SocketState* SocketSlot(uint32_t index);

// Takes a free slot, opens it on fd and returns its handle; kInvalidSocket when the table is
// full (LastError 10024).
SocketHandle AllocateSocket(int fd);

// Called with the slot's lock held: the socket is gone for every handle from now on.
// Advances the generation and resets the slot; the caller closes the old descriptor and then
// calls ReleaseSocketSlot.
void RetireSocket(SocketState& state);

// Puts a retired slot back on the free list.
void ReleaseSocketSlot(uint32_t index);

// Called after a socket tied to a connect event was closed (no socket lock held): the event
// has something to report, that the socket is gone.
void SignalClosedSocketEvent(WsaEvent e, SocketHandle closed);

// Socket lock held, an operation about to wait: puts the descriptor into its port's epoll set
// unless it is there already. Edge-triggered, the set reports readiness that came before the
// descriptor joined, so nothing the failed try missed is lost. False with LastError when the
// port is gone or epoll refuses; the operation then fails instead of waiting for good.
bool WatchBeforeWaiting(SocketState& state, SocketHandle handle);

// The state behind a live handle, locked for as long as this object lives.
class LockedSocket {
public:
  // Locks the handle's slot. When the handle is stale or invalid, the result is empty and
  // LastError is 10038.
  explicit LockedSocket(SocketHandle h);
  LockedSocket(const LockedSocket&) = delete;
  LockedSocket& operator=(const LockedSocket&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  SocketState* operator->() const { return state_; }
  SocketState& operator*() const { return *state_; }
  SocketHandle handle() const { return handle_; }
  // Gives the lock up early; the object is empty afterwards.
  void Unlock();

private:
  SocketHandle handle_;
  SocketState* state_ = nullptr;
  std::unique_lock<SmallMutex> lock_;
};

}  // namespace platform::detail
