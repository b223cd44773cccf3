#include "driver/ClientLock.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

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

}  // namespace

void TClientLock::BeginRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  int& depth = tlsReadDepths.For(this);
  if (writer_ == self) {
    ++writerReads_;
  } else if (depth > 0 || (writeDepth_ == 0 && waitingWriters_ == 0)) {
    // A nested read never queues: a waiting writer waits for this very thread.
    ++readHolds_;
  } else {
    ++waitingReaders_;
    const uint64_t batch = readerBatch_;
    readersCv_.wait(guard, [&] { return readerBatch_ != batch; });
    // The releasing writer has counted this reader into readHolds_ already.
  }
  ++depth;
}

void TClientLock::EndRead() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  int& depth = tlsReadDepths.For(this);
  if (depth <= 0) {
    tlsReadDepths.Drop(this);
    throw std::logic_error("ClientLock: read lock released that was not held");
  }
  if (--depth == 0) tlsReadDepths.Drop(this);
  if (writer_ == self && writerReads_ > 0) {
    --writerReads_;
    return;
  }
  if (--readHolds_ == 0 && waitingWriters_ > 0) writersCv_.notify_one();
}

void TClientLock::BeginWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  if (writer_ == self) {
    ++writeDepth_;
    return;
  }
  if (tlsReadDepths.Get(this) > 0)
    throw std::logic_error("ClientLock: write lock requested while holding only the read lock");
  ++waitingWriters_;
  writersCv_.wait(guard, [&] { return writeDepth_ == 0 && readHolds_ == 0; });
  --waitingWriters_;
  writer_ = self;
  writeDepth_ = 1;
}

void TClientLock::EndWrite() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  if (writer_ != self || writeDepth_ <= 0)
    throw std::logic_error("ClientLock: write lock released that was not held");
  if (--writeDepth_ > 0) return;
  writer_ = std::thread::id();
  // Reads taken inside the write stay held as ordinary reads.
  readHolds_ += writerReads_;
  writerReads_ = 0;
  if (waitingReaders_ > 0) {
    readHolds_ += waitingReaders_;
    waitingReaders_ = 0;
    ++readerBatch_;
    readersCv_.notify_all();
  } else if (readHolds_ == 0 && waitingWriters_ > 0) {
    writersCv_.notify_one();
  }
}

bool TClientLock::IsHeldByCurrentThread() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writer_ == std::this_thread::get_id() || tlsReadDepths.Get(this) > 0;
}

bool TClientLock::IsWrittenByCurrentThread() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writer_ == std::this_thread::get_id();
}

TClientLock::TCounts TClientLock::Counts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return {writeDepth_, writerReads_, readHolds_, waitingReaders_, waitingWriters_};
}
