// Connects per second through the connecter's watcher against a plain non-blocking connect
// loop over epoll, for 1000 and 19000 connects to a loopback peer in another process; and
// the watcher thread's CPU use while it has nothing to watch, and while 5000 connects are
// pending.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/DnCallbackLogger.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpConnecter.h"
#include "engine/DnTcpReactor.h"
#include "engine/DnThreadExecutor.h"
#include "holding_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Closes with a reset, so the client side leaves no TIME_WAIT behind between runs.
void CloseAbortive(int fd) {
  // A linger that is on with zero seconds makes close() drop anything unsent and send a reset
  // instead of the usual FIN.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Wires one logger, one thread pool, one reactor and one connecter together the same way for every
// benchmark. The connecter is left inactive here, so each benchmark switches it on itself. The
// destructor stops the connecter first, then the reactor, then the pool, because the connecter
// holds both the reactor and the executor.
struct Engine {
  Engine() {
    logger.SetActive(true);
    executor.UseFixedPool(16);
    executor.SwitchPool(true);
    reactor.Executor.Set(&executor);
    reactor.SetActive(true);
    connecter.Reactor.Set(&reactor);
    connecter.Executor.Set(&executor);
    connecter.Logger.Set(&logger);
  }
  ~Engine() {
    connecter.SetActive(false);
    reactor.SetActive(false);
    executor.SwitchPool(false);
  }
  TDnCallbackLogger logger;
  TDnThreadExecutor executor;
  TDnTcpReactor reactor;
  TDnTcpConnecter connecter;
};

// Times the connecter on count connects to a loopback peer, with a fresh engine for each
// iteration. The clock starts before the first channel is made. It stops once every connect has
// reported success or failure, or after 120 s. Only successes feed connects_per_s: 1000 successes
// in 0.05 s give 20000.
void BM_Connecter(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The peer is made once, outside the loop, and all iterations share it.
  HoldingServer server(htonl(0x7F000001));
  for (auto _ : state) {
    Engine engine;
    std::atomic<int> connected{0}, failed{0};
    engine.connecter.OnConnect = [&](TDnThreadContext*, IDnChannel*, void*, const std::string&, uint16_t) {
      connected.fetch_add(1);
    };
    engine.connecter.OnError = [&](TDnThreadContext*, IDnChannel*, void*, uint32_t) { failed.fetch_add(1); };
    engine.connecter.SetActive(true);
    std::vector<TDnPtr<IDnChannel>> channels;
    channels.reserve(static_cast<size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      channels.push_back(engine.reactor.MakeChannel("127.0.0.1", server.Port()));
      // Each channel gets 120000 as its timeout, and nullptr as its context.
      engine.connecter.Connect(channels.back().get(), nullptr, 120000);
    }
    const auto deadline = start + std::chrono::seconds(120);
    while (connected.load() + failed.load() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["connects_per_s"] = connected.load() / elapsed;
    state.counters["failed"] = failed.load();
    // The callbacks refer to connected and failed, which are declared after engine and so are
    // destroyed before ~Engine runs. Stopping the connecter here, while they still exist, is what
    // keeps that order sound.
    engine.connecter.SetActive(false);
    for (auto& ch : channels) {
      auto* object = TDnTcpChannel::FromInterface(ch.get());
      linger l{1, 0};
      const int fd = platform::NativeDescriptor(object->Socket());
      // A zero linger on each socket makes CloseAllChannels reset the connections, so no TIME_WAIT
      // is left for the next iteration. A descriptor below zero is skipped.
      if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    engine.reactor.CloseAllChannels();
  }
}

// The baseline: the same connects done with raw non-blocking sockets and one epoll set. A connect
// that succeeds at once is counted straight away. Every other connect waits for writability, and
// SO_ERROR then tells success from failure.
void BM_PlainEpollConnect(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  HoldingServer server(htonl(0x7F000001));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  addr.sin_port = htons(server.Port());
  for (auto _ : state) {
    const int ep = ::epoll_create1(0);
    std::vector<int> fds;
    fds.reserve(static_cast<size_t>(count));
    int connected = 0, failed = 0, pending = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fds.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ++connected;
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLOUT;
      ev.data.fd = fd;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      ++pending;
    }
    epoll_event events[512];
    const auto deadline = start + std::chrono::seconds(120);
    while (pending > 0 && Clock::now() < deadline) {
      // A 100 ms timeout lets the loop re-check the deadline even when no socket becomes ready.
      // One call reports at most 512 sockets.
      const int n = ::epoll_wait(ep, events, 512, 100);
      for (int i = 0; i < n; ++i) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(events[i].data.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        ::epoll_ctl(ep, EPOLL_CTL_DEL, events[i].data.fd, nullptr);
        --pending;
        (error == 0 ? connected : failed)++;
      }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["connects_per_s"] = connected / elapsed;
    state.counters["failed"] = failed;
    for (int fd : fds) CloseAbortive(fd);
    ::close(ep);
  }
}

// The watcher thread's share of one core over 10 s, as the iteration's figure.
void MeasureWatcherCpu(benchmark::State& state) {
  // The share comes from the CPU seconds of the thread named "lw-connect", measured over a real 10
  // s sleep. For example, 0.05 s of CPU over 10 s gives 0.5 %.
  const double before = ThreadCpuSeconds("lw-connect");
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds("lw-connect") - before;
  state.SetIterationTime(elapsed);
  state.counters["watcher_cpu_percent"] = 100.0 * cpu / elapsed;
}

void BM_WatcherIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Engine engine;
    engine.connecter.SetActive(true);
    MeasureWatcherCpu(state);
  }
}

// The watcher's CPU while connects stay pending: a listener that never accepts, its backlog
// full after the first few, so the kernel leaves every later connect retrying its SYN.
void BM_WatcherPendingCpu(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000001);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  for (auto _ : state) {
    Engine engine;
    engine.connecter.SetActive(true);
    std::atomic<int> ended{0};
    engine.connecter.OnConnect = [&](TDnThreadContext*, IDnChannel*, void*, const std::string&, uint16_t) { ++ended; };
    engine.connecter.OnError = [&](TDnThreadContext*, IDnChannel*, void*, uint32_t) { ++ended; };
    std::vector<TDnPtr<IDnChannel>> channels;
    for (int i = 0; i < count; ++i) {
      channels.push_back(engine.reactor.MakeChannel("127.0.0.1", ntohs(address.sin_port)));
      // Each connect is given 0 as its timeout.
      engine.connecter.Connect(channels.back().get(), nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first few connect and settle
    MeasureWatcherCpu(state);
    // ended counts the connects that finished or failed before the measurement ended, which shows
    // how many were still pending.
    state.counters["ended"] = ended.load();
    // Stopped here for the same reason as in BM_Connecter: ended is destroyed before engine.
    engine.connecter.SetActive(false);
  }
  ::close(listener);
}

// UseManualTime makes the reported time the one passed to SetIterationTime, so setup and teardown
// are left out.
BENCHMARK(BM_Connecter)->Arg(1000)->Arg(19000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEpollConnect)->Arg(1000)->Arg(19000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WatcherPendingCpu)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
