// Request/response round trips per second through the TCP and HTTP requestors against a
// fixed-reply loopback peer, with 1, 100 and 1000 channels, and the completion thread's CPU
// time per million completions.
#include <benchmark/benchmark.h>


#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/DnCallbackLogger.h"
#include "engine/DnHttpRequestor.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnTcpRequestor.h"
#include "engine/DnThreadExecutor.h"
#include "fixed_reply_server.h"
#include "holding_server.h"

namespace {

const char kRequest[] = "GET /ClientRegister?UID=bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// The body is the two bytes "OK", which OnHttpHeader takes with TakeReadAhead(2).
const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

TDnTcpChannel* Object(IDnChannel* channel) {
  return TDnTcpChannel::FromInterface(channel);
}

// Connects synchronously before the reactor sees the channel. If WSAConnect does not finish at
// once, the loop polls the connect event with a zero timeout until it is signalled. The event is
// then deselected and closed, and only then is the channel added to the reactor. No-delay keeps
// each small request from being held back by Nagle's algorithm.
TDnPtr<IDnChannel> ConnectChannel(TDnTcpReactor& reactor, uint16_t port) {
  TDnPtr<IDnChannel> channel = reactor.MakeChannel("127.0.0.1", port);
  TDnTcpChannel* ch = Object(channel.get());
  const platform::WsaEvent event = platform::WSACreateEvent();
  platform::WSAEventSelect(ch->Socket(), event, platform::kFdConnect);
  if (platform::WSAConnect(ch->Socket(), ch->RemoteAddress()) != 0) {
    while (platform::WSAWaitForMultipleEvents(1, &event, false, 0) != 0) std::this_thread::yield();
  }
  platform::WSAEventSelect(ch->Socket(), event, 0);
  platform::WSACloseEvent(event);
  reactor.AddChannel(channel.get());
  channel->SetNoDelay(true);
  return channel;
}

// Each channel runs a chain with exactly one request in flight at a time. WriteString leads to
// OnWrite, which asks for the reply head. OnHttpHeader then takes the body, counts the round trip
// and writes again. Once running is false, each channel ends its chain by decrementing inFlight.
void BM_RoundTrips(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  FixedReplyServer server(kReply);
  TDnCallbackLogger logger;
  TDnThreadExecutor executor;
  TDnTcpReactor reactor;
  TDnTcpRequestor tcp;
  TDnHttpRequestor http;
  logger.SetActive(true);
  executor.UseFixedPool(16);
  executor.SwitchPool(true);
  reactor.Executor.Set(&executor);
  reactor.SetActive(true);
  // Both requestors share one reactor, one logger and one pool.
  for (TDnTcpAbstractRequestor* r : {static_cast<TDnTcpAbstractRequestor*>(&tcp), static_cast<TDnTcpAbstractRequestor*>(&http)}) {
    r->Reactor.Set(&reactor);
    r->Logger.Set(&logger);
    r->Executor.Set(&executor);
    r->SetActive(true);
  }
  std::atomic<bool> running{true};
  std::atomic<uint64_t> roundTrips{0};
  std::atomic<int> inFlight{0};
  tcp.OnWrite = [&](TDnThreadContext*, IDnChannel* ch, void*, const char*, uint32_t) {
    http.RequestHttpHeader(ch, nullptr, 1024);
  };
  http.OnHttpHeader = [&](TDnThreadContext*, IDnChannel* ch, void*, const std::string&, bool) {
    Object(ch)->TakeReadAhead(2);
    roundTrips.fetch_add(1, std::memory_order_relaxed);
    if (running.load(std::memory_order_relaxed))
      tcp.WriteString(ch, nullptr, kRequest);
    else
      inFlight.fetch_sub(1);
  };
  std::vector<TDnPtr<IDnChannel>> all;
  for (int i = 0; i < channels; ++i) all.push_back(ConnectChannel(reactor, server.Port()));

  for (auto _ : state) {
    roundTrips = 0;
    running = true;
    inFlight = channels;
    // Completions and CPU time are read before and after the window. For example, 0.5 s of CPU
    // over 2,000,000 completions gives 0.25 s per million.
    const uint64_t completionsBefore = reactor.CompletionCount();
    const double cpuBefore = ThreadCpuSeconds("lw-completion");
    const auto start = std::chrono::steady_clock::now();
    for (auto& ch : all) tcp.WriteString(ch.get(), nullptr, kRequest);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The figures are read before running is cleared, so the replies that drain afterwards are not
    // counted.
    const uint64_t trips = roundTrips.load();
    const double cpu = ThreadCpuSeconds("lw-completion") - cpuBefore;
    const uint64_t completions = reactor.CompletionCount() - completionsBefore;
    running = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for every chain to end, so the next iteration, or the teardown, starts with
    // no request outstanding.
    while (inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.SetIterationTime(elapsed);
    state.counters["roundtrips_per_s"] = static_cast<double>(trips) / elapsed;
    state.counters["completions"] = static_cast<double>(completions);
    state.counters["cpu_s_per_M_completions"] = completions ? cpu * 1e6 / static_cast<double>(completions) : 0;
  }
  for (auto& ch : all) tcp.Close(ch.get(), nullptr, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 s for the reactor to drop every channel before the requestors, then the
  // reactor, then the pool are stopped.
  while (reactor.ChannelCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  http.SetActive(false);
  tcp.SetActive(false);
  reactor.SetActive(false);
  executor.SwitchPool(false);
}

BENCHMARK(BM_RoundTrips)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
