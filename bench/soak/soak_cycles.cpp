// soak_cycles: Start/Stop cycles of the load driver against a running server, the way the
// window's button drives them, with what the process holds (open descriptors, threads,
// resident memory) printed after every tenth cycle. bench/soak/soak.sh runs it against the
// simulated server and judges the levels.
//
//   soak_cycles --server 127.0.0.1 --port PORT [--clients 500] [--cycles 100] [--every 10]
//               [--reply-seconds 60] [--min-ms 1000]
//
// Each cycle starts a test of --clients clients that answer infos, waits until every one of
// them has had a reply and at least --min-ms has passed (so infos arrive and are answered),
// then stops it and checks that the stop left no client record and every engine component
// off. Output lines, one per measurement:
//   level cycle=N fds=F threads=T rss_kib=R trimmed_rss_kib=M heap_kib=H
// (M: resident after the heap has handed its free pages back; H: bytes allocated and not
// freed, whatever the heap keeps around them).
// "cycle=0" is before the first Start. Exit code 0 when every cycle completed, 1 when one
// did not (the line says why), 2 for a bad option.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "driver/LoadDriver.h"
#include "platform/ProcessInfo.h"

namespace {


long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Prints the levels now. A thread that has just been joined may still be listed for a
// moment, so the count is given up to three seconds to come down to startThreads.
void PrintLevel(int cycle, size_t startThreads) {
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (platform::ThreadCount() > startThreads && std::chrono::steady_clock::now() < patience)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The descriptor count includes the one the listing itself opens; it is the same each time.
  const size_t fds = platform::OpenDescriptorCount();
  const size_t threads = platform::ThreadCount();
  const long rss = ResidentKib();
  // The heap keeps freed pages for reuse; handed back, what stays resident is what is held.
  ::malloc_trim(0);
  // What the program's allocations hold now, free of the heap's own keeping.
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf("level cycle=%d fds=%zu threads=%zu rss_kib=%ld trimmed_rss_kib=%ld heap_kib=%zu\n", cycle, fds,
              threads, rss, ResidentKib(), (heap.uordblks + heap.hblkhd) / 1024);
  std::fflush(stdout);
}

struct TSoakOptions {
  std::string server, port;
  int clients = 500, cycles = 100, every = 10, replySeconds = 60, minMs = 1000;
};

// Reads "--name value" pairs; false after printing the one line that says what is wrong.
bool ParseOptions(int argc, char** argv, TSoakOptions& o) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "soak_cycles: " << name << " needs a value\n";
      return false;
    }
    const std::string value = argv[i + 1];
    int* number = name == "--clients"         ? &o.clients
                  : name == "--cycles"        ? &o.cycles
                  : name == "--every"         ? &o.every
                  : name == "--reply-seconds" ? &o.replySeconds
                  : name == "--min-ms"        ? &o.minMs
                                              : nullptr;
    if (name == "--server") {
      o.server = value;
    } else if (name == "--port") {
      o.port = value;
    } else if (number) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 1 || v > 1000000) {
        std::cerr << "soak_cycles: invalid value '" << value << "' for " << name << " (a whole number from 1)\n";
        return false;
      }
      *number = static_cast<int>(v);
    } else {
      std::cerr << "soak_cycles: unknown option '" << name << "'\n";
      return false;
    }
  }
  if (o.server.empty() || o.port.empty()) {
    std::cerr << "soak_cycles: --server and --port are required\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TSoakOptions o;
  if (!ParseOptions(argc, argv, o)) return 2;

  TSettingsValues values;
  values.ServerAddresses = o.server;
  values.ServerPort = o.port;
  values.ConnectionCount = std::to_string(o.clients);
  values.SendAnswer = true;
  values.UserName = "soak";
  values.ComputerName = "SOAK-PC";
  values.Domain = "SOAK";
  TFixedSettingsSource settings(values);
  TLoadDriver driver(settings);  // no hooks: the ramp-up timer is never ticked, one ramp-up per cycle

  const size_t startThreads = platform::ThreadCount();
  PrintLevel(0, startThreads);
  for (int cycle = 1; cycle <= o.cycles; ++cycle) {
    try {
      driver.Start();
    } catch (const std::exception& e) {
      std::printf("failed cycle=%d start: %s\n", cycle, e.what());
      return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(o.replySeconds);
    const auto least = started + std::chrono::milliseconds(o.minMs);
    uint32_t replies = 0;
    while (((replies = driver.Snapshot().FirstReplies) < static_cast<uint32_t>(o.clients) ||
            std::chrono::steady_clock::now() < least) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    driver.Stop();
    if (replies < static_cast<uint32_t>(o.clients)) {
      std::printf("failed cycle=%d: %u of %d clients had a reply within %d s\n", cycle, replies, o.clients,
                  o.replySeconds);
      return 1;
    }
    if (driver.Running() || driver.ClientCount() != 0 || !driver.AllComponentsInactive()) {
      std::printf("failed cycle=%d: the stop left %zu clients, components %s\n", cycle, driver.ClientCount(),
                  driver.AllComponentsInactive() ? "off" : "still on");
      return 1;
    }
    if (cycle % o.every == 0 || cycle == 1) PrintLevel(cycle, startThreads);
  }
  return 0;
}
