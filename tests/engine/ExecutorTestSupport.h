// Work items and small synchronisation helpers shared by the executor tests.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/DnCallbackLogger.h"
#include "engine/DnInterfaces.h"
#include "engine/DnObject.h"
#include "engine/DnRtl.h"
#include "support/WaitUntil.h"

namespace exectest {

using testsupport::WaitUntil;

// A gate items can wait at until the test opens it (with a limit, so a broken test ends).
class TGate {
public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A work item that runs a function; counts its own destruction.
class TFuncItem final : public TDnObject, public IDnIOResponse {
public:
  using Body = std::function<void(TDnThreadContext*)>;
  explicit TFuncItem(Body body, std::atomic<int>* destroyed = nullptr)
      : body_(std::move(body)), destroyed_(destroyed) {}
  ~TFuncItem() override {
    if (destroyed_) destroyed_->fetch_add(1);
  }
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext* context) override { body_(context); }

private:
  Body body_;
  std::atomic<int>* destroyed_;
};

// Makes an item and hands it to poster (an executor's PostEvent); the caller keeps no
// reference afterwards, so the executor alone decides the item's lifetime.
template <class Executor>
bool Post(Executor& executor, TFuncItem::Body body, std::atomic<int>* destroyed = nullptr) {
  TDnPtr<TFuncItem> item = DnMake<TFuncItem>(std::move(body), destroyed);
  return executor.PostEvent(item.get());
}

// An active callback logger that keeps every delivered line.
class TLogCapture {
  std::mutex mutex_;
  std::vector<std::string> lines_;

public:
  TLogCapture() {
    Logger.SetMinLevel(llTrivial);
    Logger.OnLogMessage = [this](TDnLogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
    Logger.SetActive(true);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }

  // Declared after the lines so it is destroyed first.
  TDnCallbackLogger Logger;
};

}  // namespace exectest
