#include "driver/ClientLock.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t kReaders = 0xFFFFFFFFull;          // read holds
constexpr uint64_t kWriter = uint64_t{1} << 32;        // the write lock is held
constexpr uint64_t kWaitingWriter = uint64_t{1} << 33;  // one writer waiting
constexpr uint64_t kWaitingWriters = 0x7FFFull << 33;
constexpr uint64_t kWaitingReader = uint64_t{1} << 48;  // one reader waiting
constexpr uint64_t kWaitingReaders = 0x7FFFull << 48;

uint64_t ReadersOf(uint64_t s) { return s & kReaders; }
uint64_t WaitingWritersOf(uint64_t s) { return (s & kWaitingWriters) >> 33; }
uint64_t WaitingReadersOf(uint64_t s) { return (s & kWaitingReaders) >> 48; }

// A token per thread that is never 0 and never another live thread's.
uintptr_t Self() {
  static thread_local char token;
  return reinterpret_cast<uintptr_t>(&token);
}

// Read acquisitions the calling thread holds, per lock. A thread rarely holds more than one
// lock, so a short list beats a map.
struct TReadDepths {
  std::vector<std::pair<const TClientLock*, int>> entries;

  int& For(const TClientLock* lock) {
    for (auto& e : entries)
      if (e.first == lock) return e.second;
    entries.emplace_back(lock, 0);
    return entries.back().second;
  }
  int Get(const TClientLock* lock) const {
    for (const auto& e : entries)
      if (e.first == lock) return e.second;
    return 0;
  }
  void Drop(const TClientLock* lock) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == lock) {
        entries[i] = entries.back();
        entries.pop_back();
        return;
      }
  }
};

thread_local TReadDepths tlsReadDepths;

// A new reader may come in while nobody writes or waits to write.
bool ReaderMayEnter(uint64_t s) { return (s & (kWriter | kWaitingWriters)) == 0; }

}  // namespace

void TClientLock::BeginRead() {
  int& depth = tlsReadDepths.For(this);
  if (writer_.load(std::memory_order_relaxed) == Self()) {
    ++writerReads_;
  } else if (depth > 0) {
    // A nested read never queues: a waiting writer waits for this very thread.
    state_.fetch_add(1, std::memory_order_acquire);
  } else {
    // Retried only while other readers change the count; a writer sends it to wait. No
    // spinning: on a machine with few cores a spinning handler keeps the holder off its core.
    uint64_t s = state_.load(std::memory_order_relaxed);
    bool in = false;
    while (!in && ReaderMayEnter(s))
      in = state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed);
    if (!in) BeginReadSlow();
  }
  ++depth;
}

void TClientLock::BeginReadSlow() {
  std::unique_lock<std::mutex> guard(mutex_);
  uint64_t s = state_.fetch_add(kWaitingReader, std::memory_order_acq_rel) + kWaitingReader;
  // Nobody may be left to let this reader in (the writer went between the first look and
  // the registration): then it lets itself in.
  while (ReaderMayEnter(s)) {
    if (state_.compare_exchange_weak(s, s - kWaitingReader + 1, std::memory_order_acquire)) return;
  }
  const uint64_t batch = readerBatch_;
  // The releasing writer counts this reader into the read holds before it raises the batch.
  readersCv_.wait(guard, [&] { return readerBatch_ != batch; });
}

void TClientLock::EndRead() {
  int& depth = tlsReadDepths.For(this);
  if (depth <= 0) {
    tlsReadDepths.Drop(this);
    throw std::logic_error("ClientLock: read lock released that was not held");
  }
  if (--depth == 0) tlsReadDepths.Drop(this);
  if (writer_.load(std::memory_order_relaxed) == Self() && writerReads_ > 0) {
    --writerReads_;
    return;
  }
  const uint64_t before = state_.fetch_sub(1, std::memory_order_release);
  if (ReadersOf(before) == 1 && WaitingWritersOf(before) > 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    writersCv_.notify_one();
  }
}

void TClientLock::BeginWrite() {
  const uintptr_t self = Self();
  if (writer_.load(std::memory_order_relaxed) == self) {
    ++writeDepth_;
    return;
  }
  if (tlsReadDepths.Get(this) > 0)
    throw std::logic_error("ClientLock: write lock requested while holding only the read lock");
  uint64_t free = 0;
  if (!state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
    BeginWriteSlow();
  writer_.store(self, std::memory_order_relaxed);
  writeDepth_ = 1;
}

void TClientLock::BeginWriteSlow() {
  std::unique_lock<std::mutex> guard(mutex_);
  state_.fetch_add(kWaitingWriter, std::memory_order_relaxed);
  for (;;) {
    uint64_t s = state_.load(std::memory_order_relaxed);
    // Free of readers and writers; readers queued at a writer's release are counted as
    // readers by then, so they go before this writer.
    while (ReadersOf(s) == 0 && (s & kWriter) == 0) {
      if (state_.compare_exchange_weak(s, s - kWaitingWriter + kWriter, std::memory_order_acquire)) return;
    }
    writersCv_.wait(guard);
  }
}

void TClientLock::EndWrite() {
  if (writer_.load(std::memory_order_relaxed) != Self() || writeDepth_ <= 0)
    throw std::logic_error("ClientLock: write lock released that was not held");
  if (--writeDepth_ > 0) return;
  writer_.store(0, std::memory_order_relaxed);
  // Reads taken inside the write stay held as ordinary reads.
  const uint64_t kept = static_cast<uint64_t>(writerReads_);
  writerReads_ = 0;
  uint64_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (WaitingReadersOf(s) > 0) {
      // Every queued reader comes in now, before any writer: neither side starves the other.
      // Under mutex_, where readers register, so a reader never counts itself in twice.
      std::lock_guard<std::mutex> guard(mutex_);
      s = state_.load(std::memory_order_relaxed);
      uint64_t next;
      do {
        next = s - kWriter - (s & kWaitingReaders) + kept + WaitingReadersOf(s);
      } while (!state_.compare_exchange_weak(s, next, std::memory_order_release, std::memory_order_relaxed));
      ++readerBatch_;
      readersCv_.notify_all();
      return;
    }
    const uint64_t next = s - kWriter + kept;
    if (state_.compare_exchange_weak(s, next, std::memory_order_release, std::memory_order_relaxed)) {
      if (ReadersOf(next) == 0 && WaitingWritersOf(s) > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        writersCv_.notify_one();
      }
      return;
    }
  }
}

bool TClientLock::IsHeldByCurrentThread() const {
  return writer_.load(std::memory_order_relaxed) == Self() || tlsReadDepths.Get(this) > 0;
}

bool TClientLock::IsWrittenByCurrentThread() const { return writer_.load(std::memory_order_relaxed) == Self(); }

TClientLock::TCounts TClientLock::Counts() const {
  const uint64_t s = state_.load();
  const bool mine = writer_.load(std::memory_order_relaxed) == Self();
  return {mine ? writeDepth_ : ((s & kWriter) ? 1 : 0), mine ? writerReads_ : 0, static_cast<int>(ReadersOf(s)),
          static_cast<int>(WaitingReadersOf(s)), static_cast<int>(WaitingWritersOf(s))};
}
