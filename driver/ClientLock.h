// The driver's one multi-reader/single-writer lock. Beyond a plain shared mutex it lets the
// writing thread take the write lock again and take the read lock inside it; each
// acquisition is matched by its own release, in any order. A thread already holding a read
// lock may read again without waiting; asking for the write lock while holding only read
// locks would wait forever, so it raises std::logic_error instead.
//
// An uncontended take or release is one atomic operation on one word; only a thread that has
// to wait takes the inner mutex and sleeps on a condition variable, and a release touches
// the mutex only when somebody waits. Waiting writers are woken one at a time.
//
// Fairness is phase-fair: once a writer waits, new readers queue behind it, and when a
// writer leaves, every queued reader is let in before the next writer. Neither side can
// starve the other, which matters because response handling writes all the time while the
// main thread needs short reads to count clients.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TClientLock {
public:
  TClientLock() = default;
  TClientLock(const TClientLock&) = delete;
  TClientLock& operator=(const TClientLock&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // True while the calling thread holds the read or the write lock.
  bool IsHeldByCurrentThread() const;
  // True while the calling thread holds the write lock.
  bool IsWrittenByCurrentThread() const;

  // A snapshot of who holds and who waits, for diagnostics and tests.
  struct TCounts {
    int writeDepth, writerReads, readHolds, waitingReaders, waitingWriters;
  };
  TCounts Counts() const;

  // Names std::unique_lock and std::shared_lock expect.
  void lock() { BeginWrite(); }
  void unlock() { EndWrite(); }
  void lock_shared() { BeginRead(); }
  void unlock_shared() { EndRead(); }

private:
  // Everything a thread must see at once to take or leave the lock, in one word, so that an
  // uncontended take or release is one atomic operation and never touches mutex_:
  // bits 0-31 read holds (of everybody but the writer's own), bit 32 the writer, bits 33-47
  // writers waiting, bits 48-62 readers waiting.
  std::atomic<uint64_t> state_{0};
  // The writing thread's token (see ClientLock.cpp), or 0.
  std::atomic<uintptr_t> writer_{0};
  int writeDepth_ = 0;   // write acquisitions of the writer; only the writer touches it
  int writerReads_ = 0;  // read acquisitions the writer made while writing; likewise

  // Only for waiting: a thread that has to wait registers in state_ first, then sleeps here.
  mutable std::mutex mutex_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
  uint64_t readerBatch_ = 0;  // raised each time queued readers are let in (under mutex_)

  void BeginReadSlow();
  void BeginWriteSlow();
};
