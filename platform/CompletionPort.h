// A completion port over epoll: a queue of packets (bytes, key, overlapped pointer, success
// flag) that one or more threads dequeue. Overlapped socket operations (Sockets.h) finish
// into the port of the socket they were started on; Post puts any packet in from any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Sockets.h"

namespace platform {

using PortHandle = uint32_t;  // 0 = none

// Creates a port (socket == kInvalidSocket and existing == 0) or associates a socket with an
// existing port under the given key (then returns existing). 0 on failure, with LastError.
PortHandle CreateIoCompletionPort(SocketHandle socket, PortHandle existing, uintptr_t key,
                                  uint32_t concurrency);

// With kSkipPortOnSuccess, a send or receive on socket that succeeds at once (WSASend,
// WSARecv, WSARecvLate returning 0) queues no packet: the overlapped record holds the result
// (internal 0, internalHigh the bytes) and the caller handles the completion itself, on its
// own thread, without a trip through the port. Failures and operations that go pending
// complete through the port as always. False (LastError 10038) for a bad socket.
inline constexpr uint8_t kSkipPortOnSuccess = 1;
bool SetFileCompletionNotificationModes(SocketHandle socket, uint8_t flags);

// Takes the next packet, finishing socket operations that became ready on the way.
// Success: true and the packet. Failure with a packet (a failed I/O): false, overlapped set,
// LastError the operation's error. Failure without a packet (time-out, bad port): false,
// overlapped nullptr, LastError 258 on time-out.
bool GetQueuedCompletionStatus(PortHandle port, uint32_t& bytes, uintptr_t& key, Overlapped*& overlapped,
                               uint32_t timeoutMs);

// A packet as it waits in a port.
struct QueuedCompletion {
  uint32_t bytes = 0;
  uintptr_t key = 0;
  Overlapped* overlapped = nullptr;
  uint32_t error = 0;  // 0 for a successful packet
};

// Takes up to max packets in one step, in order, with the same wait as
// GetQueuedCompletionStatus: one hold of the port's lock for all of them, so a busy dequeuer
// pays once per batch. Each entry carries its own error (0 for success). Returns how many were
// taken; 0 when none (LastError 258 on time-out, or the port is gone).
inline constexpr size_t kMaxPacketsPerTake = 64;  // more asked for are taken in later calls
size_t GetQueuedCompletionStatusEx(PortHandle port, QueuedCompletion* entries, size_t max, uint32_t timeoutMs);

// Queues a successful packet and wakes a dequeuer; false (LastError set) for a bad port.
bool PostQueuedCompletionStatus(PortHandle port, uint32_t bytes, uintptr_t key, Overlapped* overlapped);

// Frees a port; sockets still associated with it keep nothing of it. The packets still
// queued are dropped or, when leftovers is given, handed over in order in the same step, so
// that their owners can be released: every post after that fails, none is lost in between.
bool CloseCompletionPort(PortHandle port, std::vector<QueuedCompletion>* leftovers = nullptr);

// How often a post had to wake a dequeuer sleeping on the port (for measurements; 0 for a
// port that is gone).
uint64_t CompletionPortWakeCount(PortHandle port);

}  // namespace platform
