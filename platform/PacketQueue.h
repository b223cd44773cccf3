// A growable ring of completion packets: FIFO, no allocation once it has grown to the port's
// busiest moment (private to platform/; guarded by the port's lock).
#pragma once
#include <cstddef>
#include <vector>

#include "platform/CompletionPortTable.h"

namespace platform::detail {

class PacketQueue {
public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  void push(const Packet& packet) {
    if (count_ == ring_.size()) Grow();
    ring_[(head_ + count_) % ring_.size()] = packet;
    ++count_;
  }

  Packet pop() {
    Packet packet = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return packet;
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

private:
  void Grow() {
    std::vector<Packet> bigger(ring_.empty() ? 256 : ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(bigger);
    head_ = 0;
  }

  std::vector<Packet> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace platform::detail
