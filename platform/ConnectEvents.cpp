// Non-blocking connect and the connect events polled by the connect watcher.
//
// An event names a socket by its generation-tagged handle. Events are signalled by readiness:
// tying an event to a connecting socket registers the descriptor in one epoll set of this
// layer (one-shot, writable or failed), and closing a socket tied to an event signals it too.
// A zero-time-out wait over many events therefore costs one epoll_wait and a look at each
// event's flag, plus one check per signalled event, not a system call per pending connect.
//
// A signalled event is confirmed before it is reported: under the socket's lock, with the
// generation checked first (closing swaps the descriptor out under that same lock), so a poll
// never reaches a number the kernel has since given to another connection.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SocketTable.h"
#include "platform/WinSockErrors.h"

namespace platform {

namespace {
constexpr uint32_t kMaxWaitEvents = 64;

struct EventSlot {
  uint32_t generation = 1;
  bool open = false;
  SocketHandle socket = kInvalidSocket;  // the socket it is tied to, if any
  uint32_t networkEvents = 0;
  bool signalled = false;  // readiness or a close was seen since it was tied
};

// Events are few and short-lived next to sockets; one lock over the table is enough.
struct EventTable {
  std::mutex lock;
  std::vector<EventSlot> slots;
  std::vector<uint32_t> freeSlots;
  // The readiness of every connecting socket tied to an event; its data is the event handle.
  // It exists while any event is open, so an idle process keeps no descriptor for it; it
  // changes only under the lock, while no event is open.
  std::atomic<int> epollFd{-1};
  size_t openEvents = 0;
};

EventTable& Events() {
  static EventTable* table = new EventTable;  // never destroyed, like the socket table
  return *table;
}

// Table lock held: moves what the epoll set has seen into the events' flags, without waiting.
void CollectReadiness(EventTable& table) {
  epoll_event seen[256];
  for (;;) {
    const int n = ::epoll_wait(table.epollFd.load(std::memory_order_relaxed), seen, 256, 0);
    for (int k = 0; k < n; ++k) {
      const uint32_t index = static_cast<uint32_t>(seen[k].data.u64);
      if (index < table.slots.size()) {
        EventSlot& slot = table.slots[index];
        // A stale entry (the event was closed and reused since) only makes a check happen.
        if (slot.open && slot.generation == static_cast<uint32_t>(seen[k].data.u64 >> 32)) slot.signalled = true;
      }
    }
    if (n < 256) return;
  }
}

// Table lock held. The slot behind a live event handle, or null.
EventSlot* FindEvent(EventTable& table, WsaEvent e) {
  const uint32_t index = static_cast<uint32_t>(e);
  if (index >= table.slots.size()) return nullptr;
  EventSlot& slot = table.slots[index];
  return slot.open && slot.generation == static_cast<uint32_t>(e >> 32) ? &slot : nullptr;
}


// What a socket is connected to. A connect to a loopback port nobody listens on can meet its
// own ephemeral port and connect the socket to itself: that is no connection to a server, it
// counts as refused. Reads no pending error. kNone and kUnknown leave errno as the failing
// call set it (getpeername's, getsockname's).
enum class Peer { kNone, kItself, kOther, kUnknown };
Peer PeerOf(int fd) {
  SocketAddress peer, local;
  socklen_t peerLength = SocketAddress::Capacity(), localLength = SocketAddress::Capacity();
  if (::getpeername(fd, peer.Raw(), &peerLength) != 0) return Peer::kNone;
  if (::getsockname(fd, local.Raw(), &localLength) != 0) return Peer::kUnknown;
  return local == peer ? Peer::kItself : Peer::kOther;
}

// The result of a connect that has ended: 0 when connected, else its error number. A socket
// with a peer is connected (two calls on the common path); one without has the reason in its
// pending error.
uint32_t ConnectResult(int fd) {
  switch (PeerOf(fd)) {
    case Peer::kOther:
      return kErrorSuccess;
    case Peer::kItself:
      return kWsaEconnrefused;
    case Peer::kUnknown:
      return TranslateErrno(errno);
    case Peer::kNone:
      break;
  }
  const int notConnected = errno;
  int err = 0;
  socklen_t length = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return TranslateErrno(errno);
  return TranslateErrno(err != 0 ? err : notConnected);
}

// Socket lock held, connect in progress: whether it has ended, asked without waiting.
bool ConnectHasEnded(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

enum class EventPoll { kReady, kNotReady, kFailed };

// No lock held (the table's lock is taken before a socket's): the event tied to a socket
// whose connect ended inside WSAConnect reports it, as it would have had the connect ended
// later. An event untied or reused since is left alone.
void SignalConnectEnded(WsaEvent e, SocketHandle s) {
  if (e == kInvalidEvent) return;
  EventTable& table = Events();
  std::lock_guard<std::mutex> guard(table.lock);
  EventSlot* slot = FindEvent(table, e);
  if (slot != nullptr && slot->socket == s && (slot->networkEvents & kFdConnect) != 0) slot->signalled = true;
}

enum class Registration { kNew, kMaybeThere };

// Socket lock held: watch the connecting descriptor for the end of its connect, once. A
// descriptor whose connect has just started is not in the set yet; one looked at before is,
// disarmed by its one-shot: each is tried the likely way first.
void ArmReadiness(int epollFd, int fd, WsaEvent e, Registration registration) {
  epoll_event interest{};
  interest.events = EPOLLOUT | EPOLLONESHOT;
  interest.data.u64 = e;
  if (registration == Registration::kNew) {
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest) != 0 && errno == EEXIST)
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &interest);
  } else if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &interest) != 0 && errno == ENOENT) {
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest);
  }
}

// One look at every event, without waiting. ready[i] tells which ones have something to report.
EventPoll PollEventsOnce(uint32_t count, const WsaEvent* events, bool ready[]) {
  SocketHandle sockets[kMaxWaitEvents];
  EventTable& table = Events();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    CollectReadiness(table);
    for (uint32_t i = 0; i < count; ++i) {
      EventSlot* slot = FindEvent(table, events[i]);
      if (slot == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return EventPoll::kFailed;
      }
      // Only the signalled ones are looked at closer; the flag is taken, and set again below
      // when the look finds nothing yet.
      const bool tied = (slot->networkEvents & kFdConnect) != 0 && slot->socket != kInvalidSocket;
      sockets[i] = tied && slot->signalled ? slot->socket : kInvalidSocket;
      if (tied) slot->signalled = false;
    }
  }

  // Lock each socket slot once, in slot order, so that two pollers cannot deadlock.
  uint32_t order[kMaxWaitEvents];
  uint32_t tied = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ready[i] = false;
    if (sockets[i] != kInvalidSocket) order[tied++] = i;
  }
  std::sort(order, order + tied, [&](uint32_t a, uint32_t b) {
    return detail::SlotIndexOf(sockets[a]) < detail::SlotIndexOf(sockets[b]);
  });
  std::unique_lock<SmallMutex> locks[kMaxWaitEvents];
  uint32_t lockCount = 0;
  detail::SocketState* states[kMaxWaitEvents] = {};
  uint32_t lastSlot = UINT32_MAX;
  for (uint32_t k = 0; k < tied; ++k) {
    const uint32_t i = order[k];
    const uint32_t slotIndex = detail::SlotIndexOf(sockets[i]);
    detail::SocketState* state = detail::SocketSlot(slotIndex);
    if (state == nullptr) continue;
    if (slotIndex != lastSlot) locks[lockCount++] = std::unique_lock<SmallMutex>(state->lock);
    lastSlot = slotIndex;
    states[i] = state;
  }

  pollfd fds[kMaxWaitEvents];
  uint32_t polled[kMaxWaitEvents];
  nfds_t pollCount = 0;
  bool lookAgain[kMaxWaitEvents] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (sockets[i] == kInvalidSocket) continue;
    detail::SocketState* state = states[i];
    // A socket closed under its event has something to report: that it is gone.
    if (state == nullptr || !state->open || state->generation != detail::GenerationOf(sockets[i])) {
      ready[i] = true;
      continue;
    }
    if (state->connect == detail::ConnectState::kEnded) ready[i] = true;
    if (state->connect != detail::ConnectState::kInProgress) continue;
    fds[pollCount] = pollfd{state->fd, POLLOUT, 0};
    polled[pollCount++] = i;
  }
  if (pollCount > 0) {
    // Readiness is a hint: the connect's end is confirmed before it is reported.
    const bool any = ::poll(fds, pollCount, 0) > 0;
    for (nfds_t k = 0; k < pollCount; ++k) {
      const uint32_t i = polled[k];
      if (!any || (fds[k].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        ArmReadiness(table.epollFd.load(std::memory_order_relaxed), states[i]->fd, events[i], Registration::kMaybeThere);
        lookAgain[i] = true;
        continue;
      }
      // The same socket may be named by two events: only the first poll entry moves it.
      if (states[i]->connect == detail::ConnectState::kInProgress) states[i]->connect = detail::ConnectState::kEnded;
      ready[i] = true;
    }
  }
  for (auto& l : locks)
    if (l.owns_lock()) l.unlock();
  // What was signalled and is not reported in this look stays signalled for the next one:
  // a wait reports only the first ready event, and the others must not be forgotten.
  bool keep = false;
  for (uint32_t i = 0; i < count; ++i) keep = keep || (sockets[i] != kInvalidSocket && !lookAgain[i]);
  if (keep) {
    std::lock_guard<std::mutex> guard(table.lock);
    for (uint32_t i = 0; i < count; ++i)
      if (sockets[i] != kInvalidSocket && !lookAgain[i])
        if (EventSlot* slot = FindEvent(table, events[i])) slot->signalled = true;
  }
  return EventPoll::kReady;
}
}  // namespace

int WSAConnect(SocketHandle s, const SocketAddress& address) {
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (::connect(socket->fd, address.Raw(), address.Length()) == 0) {
    if (PeerOf(socket->fd) == Peer::kItself) {
      SetLastError(kWsaEconnrefused);
      return kSocketError;
    }
    socket->connect = detail::ConnectState::kEnded;
    const WsaEvent tied = socket->connectEvent;
    socket.Unlock();
    SignalConnectEnded(tied, s);
    return 0;
  }
  // An interrupted connect carries on in the background, like one in progress.
  if (errno == EINPROGRESS || errno == EINTR) {
    // To a local server the handshake has usually finished inside connect() already: such a
    // connect is reported as finished at once, and nobody has to watch for its end.
    // Only a success is taken: a socket with a peer has finished its handshake (the kernel
    // names no peer while the SYN is out). The pending error of a failure is left unread for
    // the event, which reports it as before.
    if (PeerOf(socket->fd) == Peer::kOther) {
      socket->connect = detail::ConnectState::kEnded;
      const WsaEvent tied = socket->connectEvent;
      socket.Unlock();
      SignalConnectEnded(tied, s);
      return 0;
    }
    socket->connect = detail::ConnectState::kInProgress;
    // The socket's event is open, so the epoll set exists and stays: no table lock needed.
    if (socket->connectEvent != kInvalidEvent)
      ArmReadiness(Events().epollFd.load(std::memory_order_relaxed), socket->fd, socket->connectEvent, Registration::kNew);
    SetLastError(kWsaEwouldblock);
    return kSocketError;
  }
  SetLastError(TranslateErrno(errno));
  return kSocketError;
}

WsaEvent WSACreateEvent() {
  EventTable& table = Events();
  std::lock_guard<std::mutex> guard(table.lock);
  uint32_t index;
  if (!table.freeSlots.empty()) {
    index = table.freeSlots.back();
    table.freeSlots.pop_back();
  } else {
    index = static_cast<uint32_t>(table.slots.size());
    table.slots.emplace_back();
  }
  if (table.openEvents++ == 0) table.epollFd.store(::epoll_create1(EPOLL_CLOEXEC), std::memory_order_relaxed);
  EventSlot& slot = table.slots[index];
  slot.open = true;
  slot.socket = kInvalidSocket;
  slot.networkEvents = 0;
  return (static_cast<WsaEvent>(slot.generation) << 32) | index;
}

bool WSACloseEvent(WsaEvent e) {
  EventTable& table = Events();
  std::lock_guard<std::mutex> guard(table.lock);
  EventSlot* slot = FindEvent(table, e);
  if (slot == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  slot->open = false;
  slot->socket = kInvalidSocket;
  slot->networkEvents = 0;
  slot->generation = slot->generation == UINT32_MAX ? 1 : slot->generation + 1;
  table.freeSlots.push_back(static_cast<uint32_t>(e));
  if (--table.openEvents == 0) ::close(table.epollFd.exchange(-1, std::memory_order_relaxed));
  return true;
}

int WSAEventSelect(SocketHandle s, WsaEvent e, uint32_t networkEvents) {
  EventTable& table = Events();
  std::lock_guard<std::mutex> guard(table.lock);
  EventSlot* slot = FindEvent(table, e);
  if (slot == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return kSocketError;
  }
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  if (networkEvents != 0) {
    slot->socket = s;
    slot->networkEvents = networkEvents;
    slot->signalled = false;
    socket->connectEvent = e;
    if ((networkEvents & kFdConnect) != 0) {
      // A connect that has ended already is signalled at once; one under way when it ends;
      // one not started yet when WSAConnect starts it.
      if (socket->connect == detail::ConnectState::kInProgress)
        ArmReadiness(table.epollFd.load(std::memory_order_relaxed), socket->fd, e, Registration::kMaybeThere);
      else if (socket->connect == detail::ConnectState::kEnded)
        slot->signalled = true;
    }
  } else if (slot->socket == s) {
    slot->socket = kInvalidSocket;
    slot->networkEvents = 0;
    slot->signalled = false;
    socket->connectEvent = kInvalidEvent;
    ::epoll_ctl(table.epollFd.load(std::memory_order_relaxed), EPOLL_CTL_DEL, socket->fd, nullptr);
  }
  return 0;
}

uint32_t WSAWaitForMultipleEvents(uint32_t count, const WsaEvent* events, bool waitAll, uint32_t timeoutMs) {
  if (count == 0 || count > kMaxWaitEvents || events == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kWsaWaitFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ready[kMaxWaitEvents];
  for (;;) {
    if (PollEventsOnce(count, events, ready) == EventPoll::kFailed) return kWsaWaitFailed;
    if (waitAll) {
      if (std::all_of(ready, ready + count, [](bool r) { return r; })) return kWsaWaitEvent0;
    } else {
      for (uint32_t i = 0; i < count; ++i)
        if (ready[i]) return kWsaWaitEvent0 + i;
    }
    // A waiting caller is served by short polls: the sockets' locks are never held across a sleep.
    if (std::chrono::steady_clock::now() >= deadline) return kWsaWaitTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int WSAEnumNetworkEvents(SocketHandle s, WsaEvent e, NetworkEvents& out) {
  {
    EventTable& table = Events();
    std::lock_guard<std::mutex> guard(table.lock);
    if (FindEvent(table, e) == nullptr) {
      SetLastError(kErrorInvalidHandle);
      return kSocketError;
    }
  }
  detail::LockedSocket socket(s);
  if (!socket) return kSocketError;
  out = NetworkEvents{};
  if (socket->connect == detail::ConnectState::kInProgress && ConnectHasEnded(socket->fd))
    socket->connect = detail::ConnectState::kEnded;
  if (socket->connect == detail::ConnectState::kEnded) {
    out.events = kFdConnect;
    out.connectError = ConnectResult(socket->fd);
    socket->connect = detail::ConnectState::kReported;
  }
  return 0;
}

namespace detail {
void SignalClosedSocketEvent(WsaEvent e, SocketHandle closed) {
  EventTable& table = Events();
  std::lock_guard<std::mutex> guard(table.lock);
  if (EventSlot* slot = FindEvent(table, e); slot != nullptr && slot->socket == closed) slot->signalled = true;
}
}  // namespace detail

}  // namespace platform
