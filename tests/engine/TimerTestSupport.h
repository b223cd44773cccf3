// Small executors, a counted probe channel and a waiting helper for the timer and time-out
// tests. The executors are our own so these tests depend on no other executor's timing.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/DnAbstractExecutor.h"
#include "engine/DnInterfaces.h"
#include "engine/DnObject.h"
#include "support/WaitUntil.h"

namespace timertest {

using testsupport::WaitUntil;

// Threads of this process now.
inline int ProcessThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs every item at once on the posting thread, with a fixed context; whatever the item
// raises leaves PostEvent.
class TInlineExecutor final : public TDnAbstractExecutor {
public:
  explicit TInlineExecutor(TDnThreadContext* context = nullptr) : context_(context) {}
  ~TInlineExecutor() override { SetActive(false); }
  bool PostEvent(IDnIOResponse* Item) override {
    posted.fetch_add(1);
    TDnPtr<IDnIOResponse> hold(Item);
    Item->CallHandler(context_);
    return true;
  }
  std::atomic<int> posted{0};

protected:
  bool TurnOn() override { return true; }
  bool TurnOff() override { return false; }

private:
  TDnThreadContext* context_;
};

// Keeps items while active and runs them when asked; switching it off drops them unrun.
class TQueueExecutor final : public TDnAbstractExecutor {
public:
  ~TQueueExecutor() override { SetActive(false); }
  bool PostEvent(IDnIOResponse* Item) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Active()) return false;
    items_.emplace_back(Item);
    return true;
  }
  // Runs what is queued, on the calling thread, with Context; answers how many ran.
  int RunAll(TDnThreadContext* Context) {
    std::vector<TDnPtr<IDnIOResponse>> items;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      items.swap(items_);
    }
    for (auto& item : items) item->CallHandler(Context);
    return static_cast<int>(items.size());
  }

protected:
  bool TurnOn() override { return true; }
  bool TurnOff() override {
    std::vector<TDnPtr<IDnIOResponse>> dropped;
    std::lock_guard<std::mutex> guard(mutex_);
    dropped.swap(items_);
    return false;
  }

private:
  std::mutex mutex_;
  std::vector<TDnPtr<IDnIOResponse>> items_;
};

// A channel that counts its live instances; it offers IDnChannelAffinity when asked to.
class TProbeChannel : public TDnObject, public IDnChannel {
public:
  explicit TProbeChannel(std::atomic<int>& live) : live_(live) { live_.fetch_add(1); }
  uint16_t RemotePort() override { return 0; }
  std::string RemoteAddr() override { return "127.0.0.1"; }
  std::string RemoteHost() override { return {}; }
  void SetCustomData(TDnCustomData*) override {}
  TDnCustomData* GetCustomData() override { return nullptr; }
  void RunRequest(IDnIORequest*) override {}
  bool IsClosed() override { return false; }
  bool IsClosing() override { return false; }
  void SetNoDelay(bool) override {}

protected:
  ~TProbeChannel() override { live_.fetch_sub(1); }

private:
  std::atomic<int>& live_;
};

class TProbeChannelWithAffinity final : public TProbeChannel, public IDnChannelAffinity {
public:
  using TProbeChannel::TProbeChannel;
  bool IsBound() override { return false; }
  void Bind(TDnThread*) override {}
  void Unbind() override {}
  TDnThread* BoundThread() override { return nullptr; }
};

// The references an object's queue, requester and executor hold on it.
inline int32_t CountOf(IInterface* object) {
  auto* counted = dynamic_cast<TDnObject*>(object);
  return counted ? counted->RefCountValue() : -1;
}

}  // namespace timertest
