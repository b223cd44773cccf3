#include "platform/CompletionPort.h"

#include "platform/CompletionPortTable.h"
#include "platform/SocketTable.h"
#include "platform/WinSockErrors.h"

namespace platform {

namespace {
// Ties an open socket to a live port: every packet of the socket carries key from now on, and
// its descriptor joins the port's epoll set when an operation first has to wait.
bool AssociateSocket(SocketHandle socket, PortHandle port, uintptr_t key) {
  detail::LockedSocket state(socket);
  if (!state) return false;
  if (state->port != 0) {  // a socket belongs to one port for its whole life
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!detail::PortIsLive(port)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  state->port = port;
  state->key = key;
  return true;
}
}  // namespace

namespace detail {
bool WatchBeforeWaiting(SocketState& state, SocketHandle handle) {
  if (state.watched) return true;
  if (!WatchDescriptor(state.port, state.fd, handle)) return false;
  state.watched = true;
  return true;
}
}  // namespace detail

PortHandle CreateIoCompletionPort(SocketHandle socket, PortHandle existing, uintptr_t key,
                                  uint32_t /*concurrency: one dequeuer or many, all the same here*/) {
  if (socket == kInvalidSocket) {
    if (existing != 0) {
      SetLastError(kErrorInvalidParameter);
      return 0;
    }
    return detail::CreatePort();
  }
  if (existing != 0) return AssociateSocket(socket, existing, key) ? existing : 0;
  // A socket and no port: make one and associate the socket with it.
  const PortHandle port = detail::CreatePort();
  if (port == 0) return 0;
  if (!AssociateSocket(socket, port, key)) {
    const uint32_t error = LastError();
    detail::ClosePort(port);
    SetLastError(error);
    return 0;
  }
  return port;
}

bool SetFileCompletionNotificationModes(SocketHandle socket, uint8_t flags) {
  detail::LockedSocket state(socket);
  if (!state) return false;
  state->skipPortOnSuccess = (flags & kSkipPortOnSuccess) != 0;
  return true;
}

bool GetQueuedCompletionStatus(PortHandle port, uint32_t& bytes, uintptr_t& key, Overlapped*& overlapped,
                               uint32_t timeoutMs) {
  detail::Packet packet;
  if (!detail::DequeuePacket(port, packet, timeoutMs)) {
    overlapped = nullptr;
    return false;
  }
  bytes = packet.bytes;
  key = packet.key;
  overlapped = packet.overlapped;
  if (packet.error != kErrorSuccess) {
    SetLastError(packet.error);
    return false;
  }
  return true;
}

size_t GetQueuedCompletionStatusEx(PortHandle port, QueuedCompletion* entries, size_t max, uint32_t timeoutMs) {
  detail::Packet packets[kMaxPacketsPerTake];
  if (max > kMaxPacketsPerTake) max = kMaxPacketsPerTake;
  const size_t taken = max == 0 ? 0 : detail::DequeuePackets(port, packets, max, timeoutMs);
  for (size_t i = 0; i < taken; ++i)
    entries[i] = {packets[i].bytes, packets[i].key, packets[i].overlapped, packets[i].error};
  return taken;
}

bool PostQueuedCompletionStatus(PortHandle port, uint32_t bytes, uintptr_t key, Overlapped* overlapped) {
  detail::Packet packet;
  packet.bytes = bytes;
  packet.key = key;
  packet.overlapped = overlapped;
  if (!detail::QueuePacket(port, packet)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

bool CloseCompletionPort(PortHandle port, std::vector<QueuedCompletion>* leftovers) {
  std::vector<detail::Packet> packets;
  if (!detail::ClosePort(port, leftovers ? &packets : nullptr)) return false;
  if (leftovers) {
    for (const detail::Packet& p : packets) leftovers->push_back({p.bytes, p.key, p.overlapped, p.error});
  }
  return true;
}

uint64_t CompletionPortWakeCount(PortHandle port) { return detail::WakeWriteCount(port); }

}  // namespace platform
