// The driver's per-response work and the memory of a client record.
//
//   InfoResponse     ProcessInfoResponse + BuildNextRequest for a body of 10 info lines,
//                    on a record that acknowledges 100 infos; items_per_second = responses
//                    per second through one thread (every response takes the write lock, so
//                    this is also the ceiling of the whole driver).
//   FreshClientMemory  AddClient for 1000 fresh clients per iteration; the counters give the
//                    heap bytes one client keeps (record, map node and string buffers, as
//                    malloc_usable_size reports them), the bytes requested, and
//                    sizeof(TChannelData). The channels themselves are not counted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "driver/ClientRecords.h"
#include "driver/RequestComposer.h"

namespace {

// Heap accounting, switched on only around the code being measured.
std::atomic<bool> counting{false};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> requestedBytes{0};

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    requestedBytes += static_cast<int64_t>(size);
  }
  return p;
}

void CountedFree(void* p) {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed)) liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

class TBenchChannel : public TDnObject, public IDnChannel {
public:
  uint16_t RemotePort() override { return 800; }
  std::string RemoteAddr() override { return "127.0.0.1"; }
  std::string RemoteHost() override { return {}; }
  void SetCustomData(TDnCustomData* value) override { delete value; }
  TDnCustomData* GetCustomData() override { return nullptr; }
  void RunRequest(IDnIORequest*) override {}
  bool IsClosed() override { return false; }
  bool IsClosing() override { return false; }
  void SetNoDelay(bool) override {}
};

void UseExampleSettings(TDriverState& state) {
  state.Settings.UserNameBase = "jdoe";
  state.Settings.ComputerNameBase = "PC-1";
  state.Settings.DomainBase = "CORP";
  state.Settings.ServerPort = 800;
}

// Info lines for ids first..last, each with the server's own time.
std::string InfoLines(int first, int last) {
  std::string body;
  for (int id = first; id <= last; ++id)
    body += "ID=" + std::to_string(id) + ",Info=Alarm" + std::to_string(id) + ",\"NOW=06.12.2026 09:05:07\"\r\n";
  return body;
}

void InfoResponse(benchmark::State& bench) {
  TDriverState state;
  UseExampleSettings(state);
  auto channel = DnMake<TBenchChannel>();
  AddClient(state, channel.get(), "127.0.0.1");
  std::string lastId, address, status;
  ProcessInfoResponse(state, channel.get(), InfoLines(1, 100), lastId, address, status);
  // Ten infos the record already acknowledges, so its list keeps its 100 items.
  const std::string body = InfoLines(41, 50);
  size_t requestBytes = 0;
  for (auto _ : bench) {
    ProcessInfoResponse(state, channel.get(), body, lastId, address, status);
    const std::string request = BuildNextRequest(state, channel.get(), address, "");
    requestBytes = request.size();
    benchmark::DoNotOptimize(request.data());
  }
  bench.SetItemsProcessed(bench.iterations());
  bench.counters["request_bytes"] = static_cast<double>(requestBytes);
  bench.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(InfoResponse);

void FreshClientMemory(benchmark::State& bench) {
  constexpr int kClients = 1000;
  std::vector<TDnPtr<TBenchChannel>> channels;
  for (int i = 0; i < kClients; ++i) channels.push_back(DnMake<TBenchChannel>());
  int64_t live = 0, requested = 0, rounds = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto state = std::make_unique<TDriverState>();
    UseExampleSettings(*state);
    liveBytes = 0;
    requestedBytes = 0;
    counting = true;
    bench.ResumeTiming();
    for (auto& channel : channels) AddClient(*state, channel.get(), "127.0.0.1");
    bench.PauseTiming();
    counting = false;
    live += liveBytes.load();
    requested += requestedBytes.load();
    ++rounds;
    state.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kClients);
  bench.counters["heap_bytes_per_client"] = static_cast<double>(live) / static_cast<double>(rounds * kClients);
  bench.counters["requested_bytes_per_client"] =
      static_cast<double>(requested) / static_cast<double>(rounds * kClients);
  bench.counters["sizeof_TChannelData"] = static_cast<double>(sizeof(TChannelData));
}
BENCHMARK(FreshClientMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
