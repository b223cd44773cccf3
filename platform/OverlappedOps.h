// Steps shared by the overlapped operations (private to platform/). Each "Try" makes one
// non-blocking attempt and is safe to repeat after a would-block: readiness is only a hint.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "platform/SocketTable.h"

namespace platform::detail {

struct IoTry {
  enum Kind { kDone, kWouldBlock, kFailed };
  Kind kind = kDone;
  uint32_t bytes = 0;  // kDone: bytes moved
  uint32_t error = 0;  // kFailed: the translated error number
};

// Socket lock held. One receive of up to length bytes (a zero-length receive waits for data
// or the peer's close and moves nothing).
IoTry TryReceive(SocketState& socket, uint8_t* buffer, uint32_t length);
// Socket lock held. One send of up to length bytes; fewer may go.
IoTry TrySend(SocketState& socket, const uint8_t* buffer, uint32_t length);

// Records the outcome in the overlapped record and queues the packet into port. False when
// the port is gone (no packet).
bool QueueCompletion(PortHandle port, uintptr_t key, Overlapped* overlapped, uint32_t bytes, uint32_t error);

// Socket lock held. The same into the socket's own port, with its key.
inline bool CompleteOperation(const SocketState& socket, Overlapped* overlapped, uint32_t bytes, uint32_t error) {
  return QueueCompletion(socket.port, socket.key, overlapped, bytes, error);
}

// Listening socket's lock held. One accept; on kDone, acceptedFd and remote hold the connection.
IoTry TryAccept(SocketState& listener, int& acceptedFd, SocketAddress& remote);

// No socket lock held. Hands an accepted connection to the prepared socket and queues the
// accept's packet into port: success, or 10038 when the prepared socket has gone meanwhile
// (the connection is then closed).
void FinishAccept(int acceptedFd, const SocketAddress& remote, SocketHandle acceptSocket, Overlapped* overlapped,
                  PortHandle port, uintptr_t key);

}  // namespace platform::detail
