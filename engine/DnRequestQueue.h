// A channel's queue of reads or writes, in the order they were run. It holds nothing until a
// request is queued (an idle connection is one of thousands, and a deque takes over half a
// kilobyte when made), and it keeps its storage when it runs empty, so the requests of the
// next exchange queue without allocating.
#pragma once
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/DnInterfaces.h"

class TDnRequestQueue {
public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  const TDnPtr<IDnIORequest>& front() const { return items_[head_]; }

  void push_back(const TDnPtr<IDnIORequest>& request) {
    // Slots freed at the front are reused before the storage grows.
    if (head_ > 0 && items_.size() == items_.capacity()) Compact();
    items_.push_back(request);
  }

  void pop_front() {
    items_[head_].reset();
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
  }

  // Takes request out wherever it stands; nothing when it is not queued.
  void erase(IDnIORequest* request) {
    const auto it = std::find_if(items_.begin() + static_cast<std::ptrdiff_t>(head_), items_.end(),
                                 [&](const TDnPtr<IDnIORequest>& r) { return r.get() == request; });
    if (it == items_.end()) return;
    items_.erase(it);
    if (empty()) {
      items_.clear();
      head_ = 0;
    }
  }

  void swap(TDnRequestQueue& other) noexcept {
    items_.swap(other.items_);
    std::swap(head_, other.head_);
  }

private:
  void Compact() {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

  std::vector<TDnPtr<IDnIORequest>> items_;  // [head_, end) are queued; the slots before are empty
  size_t head_ = 0;
};
