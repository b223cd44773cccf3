// The buffer a read request receives into. Buffers of up to kDnPooledReceiveBytes come from a
// pool: the completion thread takes one for nearly every reply, and the worker that frees the
// request gives it back. Through the heap that is a hand-over between threads on every reply:
// the worker's free lands in the completion thread's arena under that arena's lock, which the
// completion thread's next take needs too, and half the lock waits of a busy run were there.
// Larger buffers (a TLS record's) come from the heap.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kDnPooledReceiveBytes = 1024;

class TDnReceiveBuffer {
public:
  TDnReceiveBuffer() = default;
  ~TDnReceiveBuffer() { Reset(); }
  TDnReceiveBuffer(const TDnReceiveBuffer&) = delete;
  TDnReceiveBuffer& operator=(const TDnReceiveBuffer&) = delete;

  uint8_t* Get() const { return data_; }
  // Room for at least length bytes, keeping the buffer held when it has that much already.
  // What it held is not kept.
  uint8_t* Take(uint32_t length);
  // Back to the pool or the heap.
  void Reset();

private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// How many pooled buffers are parked for reuse in the calling thread's cache and the shared
// list, for tests. Counted only where a buffer crosses to the shared list, never per take or
// give: the completion thread and the workers must not meet on a counter every reply.
size_t DnParkedReceiveBuffers();
