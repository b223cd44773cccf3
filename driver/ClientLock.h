// The driver's one multi-reader/single-writer lock. Beyond a plain shared mutex it lets the
// writing thread take the write lock again and take the read lock inside it; each
// acquisition is matched by its own release, in any order. A thread already holding a read
// lock may read again without waiting; asking for the write lock while holding only read
// locks would wait forever, so it raises std::logic_error instead.
//
// Fairness is phase-fair: once a writer waits, new readers queue behind it, and when a
// writer leaves, every queued reader is let in before the next writer. Neither side can
// starve the other, which matters because response handling writes all the time while the
// main thread needs short reads to count clients.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
  mutable std::mutex mutex_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
  std::thread::id writer_;     // owner of the write lock, or none
  int writeDepth_ = 0;         // write acquisitions of the owner
  int writerReads_ = 0;        // read acquisitions the owner made while writing
  int readHolds_ = 0;          // read acquisitions of everybody else
  int waitingReaders_ = 0;     // readers queued behind a writer
  int waitingWriters_ = 0;
  uint64_t readerBatch_ = 0;   // raised each time queued readers are let in
};
