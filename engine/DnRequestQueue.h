// A channel's queue of reads or writes, in the order they were run. The front request is held
// in the queue itself and only the ones behind it in storage of their own, made when a second
// request is first queued and kept from then on: a connection is one of thousands and most
// never have more than one read and one write queued, so an idle one holds no storage at all
// for its queues, while a busy one queues without allocating once its storage exists.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "engine/DnInterfaces.h"

class TDnRequestQueue {
public:
  bool empty() const { return !front_; }
  size_t size() const { return front_ ? 1 + (behind_ ? behind_->size() : 0) : 0; }
  const TDnPtr<IDnIORequest>& front() const { return front_; }

  void push_back(const TDnPtr<IDnIORequest>& request) {
    if (!front_) {
      front_ = request;
      return;
    }
    if (!behind_) behind_ = std::make_unique<TBehind>();
    behind_->push_back(request);
  }

  void pop_front() {
    front_.reset();
    if (behind_ && behind_->size() != 0) front_ = behind_->take_front();
  }

  // Takes request out wherever it stands; nothing when it is not queued.
  void erase(IDnIORequest* request) {
    if (!request || !front_) return;
    if (front_.get() == request) {
      pop_front();
      return;
    }
    if (behind_) behind_->erase(request);
  }

  void swap(TDnRequestQueue& other) noexcept {
    front_.swap(other.front_);
    behind_.swap(other.behind_);
  }

private:
  // The requests behind the front, in order; slots freed at its front are reused before the
  // storage grows.
  class TBehind {
  public:
    size_t size() const { return items_.size() - head_; }
    void push_back(const TDnPtr<IDnIORequest>& request) {
      if (head_ > 0 && items_.size() == items_.capacity()) {
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
      }
      items_.push_back(request);
    }
    TDnPtr<IDnIORequest> take_front() {
      TDnPtr<IDnIORequest> out = std::move(items_[head_]);
      if (++head_ == items_.size()) {
        items_.clear();
        head_ = 0;
      }
      return out;
    }
    void erase(IDnIORequest* request) {
      const auto it = std::find_if(items_.begin() + static_cast<std::ptrdiff_t>(head_), items_.end(),
                                   [&](const TDnPtr<IDnIORequest>& r) { return r.get() == request; });
      if (it == items_.end()) return;
      items_.erase(it);
      if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
      }
    }

  private:
    std::vector<TDnPtr<IDnIORequest>> items_;  // [head_, end) are queued; the slots before are empty
    size_t head_ = 0;
  };

  TDnPtr<IDnIORequest> front_;
  std::unique_ptr<TBehind> behind_;
};
