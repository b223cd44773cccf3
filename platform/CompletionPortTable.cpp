#include "platform/CompletionPortTable.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/PacketQueue.h"
#include "platform/Sync.h"
#include "platform/WinSockErrors.h"

namespace platform::detail {

namespace {
constexpr uint32_t kPortSlotBits = 11;
constexpr uint32_t kPortSlotMask = (1u << kPortSlotBits) - 1;
constexpr uint32_t kMaxPorts = kPortSlotMask;  // slot numbers 1..2047; 0 means no port
constexpr uint32_t kGenerationMask = UINT32_MAX >> kPortSlotBits;

// epoll tag of the wake eventfd; no socket handle ever equals it.
constexpr uint64_t kWakeTag = kInvalidSocket;
// Events taken from epoll per call; one call serves many sockets.
constexpr int kEventsPerWait = 128;
// After this many packets taken without looking at epoll, look once without waiting, so that
// a port kept busy by posts never starves sockets that became ready.
constexpr uint32_t kPacketsBetweenPolls = 64;
// The sockets' interest: both directions, edge-triggered, registered once. Every send,
// receive and accept is tried before it goes pending and pending state is changed only under
// the socket's lock, so an edge that arrives after the failed try finds the operation
// pending when the dequeuer handles it; no wake-up is lost.
constexpr uint32_t kSocketInterest = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

enum class PortState : uint8_t { kFree, kOpen, kClosing };

struct Port {
  explicit Port(uint32_t slotIndex) : slot(slotIndex) {}
  const uint32_t slot;
  std::mutex lock;
  uint32_t generation = 0;
  PortState state = PortState::kFree;
  int epollFd = -1;
  int wakeFd = -1;
  PacketQueue queue;
  int pollers = 0;  // threads using epollFd without the lock; the fds stay open meanwhile
  // Pollers inside a blocking epoll_wait, which need the eventfd to see a post. Raised under
  // the lock; lowered without it as soon as epoll_wait returns, so that the packets a poller
  // queues itself while it finishes ready sockets do not make it wake itself.
  std::atomic<int> sleepers{0};
  bool wakePending = false;  // the eventfd was written and not yet drained
  uint64_t wakeWrites = 0;   // times the eventfd was written, for measurements
  uint32_t takenSincePoll = 0;

  bool IsLive(PortHandle h) const {
    return state == PortState::kOpen && generation == ((h >> kPortSlotBits) & kGenerationMask);
  }
};

struct PortDirectory {
  std::atomic<Port*> slots[kMaxPorts] = {};
  std::mutex allocLock;  // guards freeSlots and slotCount; never taken under a port lock
  std::vector<uint32_t> freeSlots;
  uint32_t slotCount = 0;
};

PortDirectory& Directory() {
  static PortDirectory* directory = new PortDirectory;  // never destroyed, see SocketTable.cpp
  return *directory;
}

Port* FindPort(PortHandle h) {
  const uint32_t slot = h & kPortSlotMask;
  if (slot == 0) return nullptr;
  return Directory().slots[slot - 1].load(std::memory_order_acquire);
}

// With the port's lock held and no poller left: closes the descriptors. The slot goes back
// to the free list once the caller has let go of the lock.
void CloseDescriptors(Port& port) {
  ::close(port.epollFd);
  ::close(port.wakeFd);
  port.epollFd = -1;
  port.wakeFd = -1;
  port.state = PortState::kFree;
}

void ReleasePortSlot(uint32_t slot) {
  PortDirectory& dir = Directory();
  std::lock_guard<std::mutex> guard(dir.allocLock);
  dir.freeSlots.push_back(slot);
}

// With the port's lock held.
void WriteWake(Port& port) {
  const uint64_t one = 1;
  ssize_t written;
  do written = ::write(port.wakeFd, &one, sizeof one);
  while (written < 0 && errno == EINTR);
  ++port.wakeWrites;
}

void DrainWake(int wakeFd) {
  uint64_t value;
  ssize_t got;
  do got = ::read(wakeFd, &value, sizeof value);
  while (got < 0 && errno == EINTR);
}

// Milliseconds left until deadline, rounded up, for epoll_wait.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
}  // namespace

PortHandle CreatePort() {
  const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    SetLastError(TranslateErrno(errno));
    return 0;
  }
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    SetLastError(TranslateErrno(errno));
    ::close(epollFd);
    return 0;
  }
  // Level-triggered: the eventfd stays reported until someone drains it, so every sleeper
  // sees a closing port (which is never drained).
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeTag;
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
    SetLastError(TranslateErrno(errno));
    ::close(wakeFd);
    ::close(epollFd);
    return 0;
  }

  PortDirectory& dir = Directory();
  uint32_t slot;
  {
    std::lock_guard<std::mutex> guard(dir.allocLock);
    if (!dir.freeSlots.empty()) {
      slot = dir.freeSlots.back();
      dir.freeSlots.pop_back();
    } else if (dir.slotCount < kMaxPorts) {
      slot = dir.slotCount++;
      dir.slots[slot].store(new Port(slot), std::memory_order_release);
    } else {
      SetLastError(kErrorNotEnoughMemory);
      ::close(wakeFd);
      ::close(epollFd);
      return 0;
    }
  }
  Port& port = *dir.slots[slot].load(std::memory_order_acquire);
  std::lock_guard<std::mutex> guard(port.lock);
  port.state = PortState::kOpen;
  port.epollFd = epollFd;
  port.wakeFd = wakeFd;
  port.queue.clear();
  port.pollers = 0;
  port.sleepers.store(0, std::memory_order_relaxed);
  port.wakePending = false;
  port.wakeWrites = 0;
  port.takenSincePoll = 0;
  return ((port.generation & kGenerationMask) << kPortSlotBits) | (slot + 1);
}

bool QueuePacket(PortHandle h, const Packet& packet) {
  Port* port = FindPort(h);
  if (port == nullptr) return false;
  std::lock_guard<std::mutex> guard(port->lock);
  if (!port->IsLive(h)) return false;
  port->queue.push(packet);
  if (port->sleepers.load(std::memory_order_relaxed) > 0 && !port->wakePending) {
    port->wakePending = true;
    // Written under the lock: a sleeper keeps the eventfd open only while it sleeps.
    WriteWake(*port);
  }
  return true;
}

bool PortIsLive(PortHandle h) {
  Port* port = FindPort(h);
  if (port == nullptr) return false;
  std::lock_guard<std::mutex> guard(port->lock);
  return port->IsLive(h);
}

namespace {
// Runs call(epollFd) on a live port without holding its lock across the system call: the
// lock guards the packet queue too, and the completion thread must not wait for another
// thread's epoll_ctl to take its packets. Counted as a poller meanwhile, so a ClosePort
// leaves the descriptors open until it is done. False when the port is not live.
template <class Call>
bool WithEpollDescriptor(Port& port, PortHandle h, Call call) {
  int epollFd;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    if (!port.IsLive(h)) return false;
    ++port.pollers;
    epollFd = port.epollFd;
  }
  call(epollFd);
  uint32_t slotToRelease = kMaxPorts;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    if (--port.pollers == 0 && port.state == PortState::kClosing) {
      CloseDescriptors(port);
      slotToRelease = port.slot;
    }
  }
  if (slotToRelease != kMaxPorts) ReleasePortSlot(slotToRelease);
  return true;
}
}  // namespace

bool WatchDescriptor(PortHandle h, int fd, SocketHandle tag) {
  Port* port = FindPort(h);
  if (port == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  int result = 0, error = 0;
  const bool live = WithEpollDescriptor(*port, h, [&](int epollFd) {
    epoll_event interest{};
    interest.events = kSocketInterest;
    interest.data.u64 = tag;
    result = ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest);
    error = errno;
  });
  if (!live) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (result != 0) {
    SetLastError(TranslateErrno(error));
    return false;
  }
  return true;
}

void UnwatchDescriptor(PortHandle h, int fd) {
  Port* port = FindPort(h);
  if (port == nullptr) return;
  WithEpollDescriptor(*port, h, [&](int epollFd) { ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr); });
}

bool DequeuePacket(PortHandle h, Packet& out, uint32_t timeoutMs) {
  return DequeuePackets(h, &out, 1, timeoutMs) == 1;
}

size_t DequeuePackets(PortHandle h, Packet* out, size_t max, uint32_t timeoutMs) {
  Port* port = FindPort(h);
  if (port == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  const bool infinite = timeoutMs == kInfinite;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  epoll_event events[kEventsPerWait];
  bool polledAtDeadline = false;
  uint32_t slotToRelease = kMaxPorts;

  std::unique_lock<std::mutex> lock(port->lock);
  for (;;) {
    if (!port->IsLive(h)) {
      lock.unlock();
      if (slotToRelease != kMaxPorts) ReleasePortSlot(slotToRelease);
      SetLastError(kErrorInvalidHandle);
      return 0;
    }
    if (!port->queue.empty() && port->takenSincePoll < kPacketsBetweenPolls) {
      size_t taken = 0;
      while (taken < max && !port->queue.empty() && port->takenSincePoll < kPacketsBetweenPolls) {
        out[taken++] = port->queue.pop();
        ++port->takenSincePoll;
      }
      // Posts that came while the wake was on its way found it pending and wrote nothing;
      // what this thread leaves behind goes to the next sleeper.
      if (!port->queue.empty() && port->sleepers.load(std::memory_order_relaxed) > 0 && !port->wakePending) {
        port->wakePending = true;
        WriteWake(*port);
      }
      return taken;
    }
    int waitMs = 0;
    if (port->queue.empty()) {
      waitMs = infinite ? -1 : RemainingMs(deadline);
      if (waitMs == 0 && polledAtDeadline) {
        SetLastError(kWaitTimeoutError);
        return 0;
      }
      if (waitMs == 0) polledAtDeadline = true;
    }
    const bool mayBlock = waitMs != 0;
    ++port->pollers;
    if (mayBlock) port->sleepers.fetch_add(1, std::memory_order_relaxed);
    const int epollFd = port->epollFd;
    lock.unlock();

    const int n = ::epoll_wait(epollFd, events, kEventsPerWait, waitMs);
    // Awake from here on: a post made now is seen when this thread looks at the queue again.
    if (mayBlock) port->sleepers.fetch_sub(1, std::memory_order_relaxed);
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag)
        woken = true;
      else
        HandleSocketReadiness(events[i].data.u64, events[i].events);
    }

    lock.lock();
    --port->pollers;
    port->takenSincePoll = 0;
    if (woken && port->state == PortState::kOpen) {
      // Drained under the lock together with the flag: a post that found the flag set is
      // already in the queue, and this thread looks at the queue next.
      DrainWake(port->wakeFd);
      port->wakePending = false;
    }
    if (port->state == PortState::kClosing && port->pollers == 0) {
      CloseDescriptors(*port);
      slotToRelease = port->slot;
    }
  }
}

uint64_t WakeWriteCount(PortHandle h) {
  Port* port = FindPort(h);
  if (port == nullptr) return 0;
  std::lock_guard<std::mutex> guard(port->lock);
  return port->IsLive(h) ? port->wakeWrites : 0;
}

bool ClosePort(PortHandle h, std::vector<Packet>* leftovers) {
  Port* port = FindPort(h);
  if (port == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  uint32_t slotToRelease = kMaxPorts;
  {
    std::lock_guard<std::mutex> guard(port->lock);
    if (!port->IsLive(h)) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    port->generation = (port->generation + 1) & kGenerationMask;
    // Taken out in the step that closes the port: a post either lands here or fails.
    if (leftovers) {
      while (!port->queue.empty()) leftovers->push_back(port->queue.pop());
    }
    port->queue.clear();
    if (port->pollers == 0) {
      CloseDescriptors(*port);
      slotToRelease = port->slot;
    } else {
      // Left undrained, so that every sleeper wakes and the last one out closes the fds.
      port->state = PortState::kClosing;
      WriteWake(*port);
    }
  }
  if (slotToRelease != kMaxPorts) ReleasePortSlot(slotToRelease);
  return true;
}

}  // namespace platform::detail
