#include "engine/DnReceiveBuffer.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {
// A parked buffer holds the link to the next one in its first bytes.
struct TParked {
  TParked* next;
};

// Each thread keeps a few buffers of its own, with no lock at all; past that they go to one
// shared list, which a thread with none left takes whole. Pushes and the take-all are one
// atomic operation each, and a take-all cannot meet a half-removed node (nothing is ever
// removed singly from the shared list), so the list needs no lock and no ABA guard.
constexpr uint32_t kThreadCacheSize = 16;
// At most this many wait in the shared list (256 KiB); more go back to the heap, so a burst of
// many replies at once does not leave its buffers parked for the rest of the run.
constexpr int32_t kSharedListSize = 256;

std::atomic<TParked*> gShared{nullptr};
std::atomic<int32_t> gSharedCount{0};

struct TThreadCache {
  TParked* head = nullptr;
  uint32_t count = 0;
  ~TThreadCache() {
    while (head) {
      TParked* next = head->next;
      ::operator delete(head);
      head = next;
    }
  }
};
thread_local TThreadCache tCache;

uint8_t* TakePooled() {
  TThreadCache& cache = tCache;
  if (!cache.head) {
    TParked* list = gShared.exchange(nullptr, std::memory_order_acquire);
    uint32_t n = 0;
    for (TParked* p = list; p; p = p->next) ++n;
    gSharedCount.fetch_sub(static_cast<int32_t>(n), std::memory_order_relaxed);
    cache.head = list;
    cache.count = n;
  }
  if (TParked* p = cache.head) {
    cache.head = p->next;
    --cache.count;
    return reinterpret_cast<uint8_t*>(p);
  }
  return static_cast<uint8_t*>(::operator new(kDnPooledReceiveBytes));
}

void GivePooled(uint8_t* buffer) {
  auto* p = reinterpret_cast<TParked*>(buffer);
  TThreadCache& cache = tCache;
  if (cache.count < kThreadCacheSize) {
    p->next = cache.head;
    cache.head = p;
    ++cache.count;
    return;
  }
  if (gSharedCount.fetch_add(1, std::memory_order_relaxed) >= kSharedListSize) {
    gSharedCount.fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(buffer);
    return;
  }
  p->next = gShared.load(std::memory_order_relaxed);
  while (!gShared.compare_exchange_weak(p->next, p, std::memory_order_release, std::memory_order_relaxed)) {
  }
}
}  // namespace

uint8_t* TDnReceiveBuffer::Take(uint32_t length) {
  if (data_ && size_ >= length) return data_;
  Reset();
  if (length <= kDnPooledReceiveBytes) {
    data_ = TakePooled();
    size_ = kDnPooledReceiveBytes;
  } else {
    data_ = static_cast<uint8_t*>(::operator new(length));
    size_ = length;
  }
  return data_;
}

void TDnReceiveBuffer::Reset() {
  if (!data_) return;
  if (size_ == kDnPooledReceiveBytes)
    GivePooled(data_);
  else
    ::operator delete(data_);
  data_ = nullptr;
  size_ = 0;
}

size_t DnParkedReceiveBuffers() {
  return tCache.count + static_cast<size_t>(std::max<int32_t>(0, gSharedCount.load(std::memory_order_relaxed)));
}
