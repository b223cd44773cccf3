#include "platform/SocketTable.h"

#include <atomic>
#include <vector>

#include "platform/WinSockErrors.h"

namespace platform::detail {

namespace {
constexpr uint32_t kChunkBits = 10;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1024;  // room for about a million sockets

// Chunks are published once and never freed: a slot's address stays valid for the life of
// the process, which is what lets stale handles and late epoll events look at it safely.
struct SlotDirectory {
  std::atomic<SocketState*> chunks[kMaxChunks] = {};
  std::mutex allocLock;             // guards freeSlots and slotCount
  std::vector<uint32_t> freeSlots;  // retired slots, reused last-in first-out
  uint32_t slotCount = 0;           // slots handed out so far (free or not)
};

SlotDirectory& Directory() {
  // Never destroyed, so that threads still running at exit find their slots.
  static SlotDirectory* directory = new SlotDirectory;
  return *directory;
}

uint32_t NextGeneration(uint32_t generation) {
  ++generation;
  return generation == 0 ? 1 : generation;  // 0 would let handle 0 name slot 0
}
}  // namespace

void SocketState::Reset() {
  open = false;
  fd = -1;
  port = 0;
  watched = false;
  mayHaveData = true;
  peerHungUp = false;
  key = 0;
  listening = false;
  sendShutDown = false;
  connect = ConnectState::kNone;
  connectEvent = kInvalidEvent;
  receive = PendingIo{};
  send = PendingIo{};
  accepted.reset();
  skipPortOnSuccess = false;
}

SocketState* SocketSlot(uint32_t index) {
  const uint32_t chunk = index >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  SocketState* slots = Directory().chunks[chunk].load(std::memory_order_acquire);
  return slots == nullptr ? nullptr : &slots[index & (kChunkSize - 1)];
}

SocketHandle AllocateSocket(int fd) {
  SlotDirectory& dir = Directory();
  uint32_t index;
  {
    std::lock_guard<std::mutex> guard(dir.allocLock);
    if (!dir.freeSlots.empty()) {
      index = dir.freeSlots.back();
      dir.freeSlots.pop_back();
    } else {
      index = dir.slotCount;
      const uint32_t chunk = index >> kChunkBits;
      if (chunk >= kMaxChunks) {
        SetLastError(kWsaEmfile);
        return kInvalidSocket;
      }
      if (dir.chunks[chunk].load(std::memory_order_relaxed) == nullptr)
        dir.chunks[chunk].store(new SocketState[kChunkSize], std::memory_order_release);
      ++dir.slotCount;
    }
  }
  SocketState* state = SocketSlot(index);
  std::lock_guard<SmallMutex> guard(state->lock);
  state->Reset();
  state->open = true;
  state->fd = fd;
  return MakeSocketHandle(index, state->generation);
}

void RetireSocket(SocketState& state) {
  state.generation = NextGeneration(state.generation);
  state.Reset();
}

void ReleaseSocketSlot(uint32_t index) {
  SlotDirectory& dir = Directory();
  std::lock_guard<std::mutex> guard(dir.allocLock);
  dir.freeSlots.push_back(index);
}

LockedSocket::LockedSocket(SocketHandle h) : handle_(h) {
  SocketState* state = h == kInvalidSocket ? nullptr : SocketSlot(SlotIndexOf(h));
  if (state != nullptr) {
    lock_ = std::unique_lock<SmallMutex>(state->lock);
    if (state->open && state->generation == GenerationOf(h)) {
      state_ = state;
      return;
    }
    lock_.unlock();
  }
  SetLastError(kWsaEnotsock);
}

void LockedSocket::Unlock() {
  if (state_ != nullptr) lock_.unlock();
  state_ = nullptr;
}

}  // namespace platform::detail
