// Work items through the thread executor as the driver configures it (16 workers made at
// once, a queue that never refuses), against a plain mutex + condition-variable queue with 16
// standard threads running the very same items.
//
//   Throughput/<posters>  items per second, posted in batches from 1 or 4 threads
//   Latency               one item at a time: from just before PostEvent to the start of its
//                         CallHandler; median and 99th percentile as counters (microseconds)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/DnThreadExecutor.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWorkers = 16;
constexpr int kBatch = 20000;         // items per throughput iteration
constexpr int kLatencySamples = 20000;
constexpr auto kLimit = std::chrono::seconds(10);  // no wait in here lasts longer

// Counts finished items and wakes the poster when the last one of a batch has run.
class TBatch {
public:
  void Reset(int target) {
    done_.store(0);
    target_ = target;
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = false;
  }
  void ItemDone() {
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 != target_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kLimit, [this] { return finished_; });
  }

private:
  std::atomic<int> done_{0};
  int target_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
};

// The smallest useful item: tells its batch it has run.
class TCountItem final : public TDnObject, public IDnIOResponse {
public:
  explicit TCountItem(TBatch* batch) : batch_(batch) {}
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext*) override { batch_->ItemDone(); }

private:
  TBatch* batch_;
};

// Notes when it started to run, measured from the moment it was posted.
class TStampItem final : public TDnObject, public IDnIOResponse {
public:
  TStampItem(std::atomic<int64_t>* delayNs) : delayNs_(delayNs) {}
  void MarkPosted() { posted_ = Clock::now(); }
  TDnPtr<IInterface> GetChannel() override { return nullptr; }
  void CallHandler(TDnThreadContext*) override {
    const auto ran = Clock::now();
    delayNs_->store(std::chrono::duration_cast<std::chrono::nanoseconds>(ran - posted_).count(),
                    std::memory_order_release);
  }

private:
  std::atomic<int64_t>* delayNs_;
  Clock::time_point posted_;
};

// The executor as the driver sets it up.
class TExecutorPool {
public:
  TExecutorPool() {
    pool_.UseFixedPool(kWorkers);
    pool_.SwitchPool(true);
  }
  ~TExecutorPool() { pool_.SwitchPool(false); }
  bool Post(IDnIOResponse* item) { return pool_.PostEvent(item); }

private:
  TDnThreadExecutor pool_;
};

// The textbook pool: one mutex, one condition variable, a deque, sixteen threads.
class TPlainPool {
public:
  TPlainPool() {
    for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~TPlainPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  bool Post(IDnIOResponse* item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(item);
    }
    cv_.notify_one();
    return true;
  }

private:
  void Loop() {
    for (;;) {
      TDnPtr<IDnIOResponse> item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      item->CallHandler(nullptr);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TDnPtr<IDnIOResponse>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

template <class Pool>
void PostItems(Pool& pool, TBatch& batch, int count) {
  for (int i = 0; i < count; ++i) {
    TDnPtr<TCountItem> item = DnMake<TCountItem>(&batch);
    pool.Post(item.get());
  }
}

template <class Pool>
void BM_Throughput(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  Pool pool;
  TBatch batch;
  for (auto _ : state) {
    batch.Reset(kBatch);
    if (posters == 1) {
      PostItems(pool, batch, kBatch);
    } else {
      std::vector<std::thread> threads;
      for (int p = 0; p < posters; ++p)
        threads.emplace_back([&] { PostItems(pool, batch, kBatch / posters); });
      for (auto& t : threads) t.join();
    }
    if (!batch.Wait()) {
      state.SkipWithError("items did not finish in time");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Pool>
void BM_Latency(benchmark::State& state) {
  Pool pool;
  std::vector<int64_t> samples;
  samples.reserve(kLatencySamples);
  std::atomic<int64_t> delayNs{-1};
  for (auto _ : state) {
    delayNs.store(-1, std::memory_order_relaxed);
    TDnPtr<TStampItem> item = DnMake<TStampItem>(&delayNs);
    item->MarkPosted();
    pool.Post(item.get());
    item = nullptr;
    const auto deadline = Clock::now() + kLimit;
    while (delayNs.load(std::memory_order_acquire) < 0) {
      if (Clock::now() > deadline) break;
      std::this_thread::yield();
    }
    if (delayNs.load() < 0) {
      state.SkipWithError("item did not run in time");
      break;
    }
    samples.push_back(delayNs.load());
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto percentile = [&](double p) {
    return static_cast<double>(samples[static_cast<size_t>(p * (samples.size() - 1))]) / 1000.0;
  };
  state.counters["median_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Throughput, TExecutorPool)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Throughput, TPlainPool)->Arg(1)->Arg(4)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Latency, TExecutorPool)->Iterations(kLatencySamples)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, TPlainPool)->Iterations(kLatencySamples)->UseRealTime();

BENCHMARK_MAIN();
