// The completion ports behind PortHandle values (private to platform/).
//
// A port is a FIFO of packets plus an epoll instance watching the descriptors of the sockets
// associated with it, and an eventfd that Post writes to wake a dequeuer sleeping in
// epoll_wait. The eventfd is written only while some dequeuer sleeps and no wake is already
// on its way, so a burst of posts costs one write.
//
// Handles: (generation << 11) | (slot + 1). Ports live in slots that are never freed; closing
// a port advances its generation, so a stale handle finds nothing. A closed port's descriptors
// are closed by the last thread that leaves epoll_wait on it, never under a sleeping thread.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/Sockets.h"

namespace platform::detail {

struct Packet {
  uint32_t bytes = 0;
  uint32_t error = 0;  // 0 for a successful packet, else the operation's error number
  uintptr_t key = 0;
  Overlapped* overlapped = nullptr;
};

// Makes a new port; 0 with LastError when the system refuses the descriptors or the table is full.
PortHandle CreatePort();

// Queues a packet and wakes a sleeping dequeuer; false when the port is gone (packet dropped).
// May be called with a socket lock held.
bool QueuePacket(PortHandle port, const Packet& packet);

// True while the handle names an open port.
bool PortIsLive(PortHandle port);

// Adds a socket's descriptor to the port's epoll set, tagged with the socket's handle.
// False with LastError when the port is gone or epoll refuses.
bool WatchDescriptor(PortHandle port, int fd, SocketHandle tag);

// Removes a descriptor from the port's epoll set (nothing when the port is already gone).
void UnwatchDescriptor(PortHandle port, int fd);

// Dequeues one packet (see GetQueuedCompletionStatus).
bool DequeuePacket(PortHandle port, Packet& packet, uint32_t timeoutMs);
// Dequeues up to max packets under one hold of the lock; 0 with LastError like a failed
// DequeuePacket without a packet.
size_t DequeuePackets(PortHandle port, Packet* packets, size_t max, uint32_t timeoutMs);

// Closes the port; the packets still queued go to leftovers (in order) when it is given.
bool ClosePort(PortHandle port, std::vector<Packet>* leftovers = nullptr);

// Times the port's eventfd was written since the port was made (0 for a port that is gone).
uint64_t WakeWriteCount(PortHandle port);

// Finishes the operations of a socket whose descriptor epoll reported (OverlappedIo.cpp).
// Runs on the dequeuing thread with no port lock held.
void HandleSocketReadiness(SocketHandle tag, uint32_t epollEvents);

}  // namespace platform::detail
