/*
 * Counts startups and cleanups in atomics so tests can check their pairing, and hands a queued
 * failure code to one startup.
 */
#include "platform/SocketLibrary.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int> gStartups{0};
std::atomic<int> gCleanups{0};
std::atomic<int> gFailNext{0};
}  // namespace

int WSAStartup(uint16_t) {
  gStartups.fetch_add(1);
  // exchange clears the queued code as it reads it, so only the next startup fails and later ones
  // return 0 again.
  return gFailNext.exchange(0);
}

int WSACleanup() {
  gCleanups.fetch_add(1);
  return 0;
}

SocketLibraryCounters SocketLibraryCalls() { return {gStartups.load(), gCleanups.load()}; }

void FailNextSocketLibraryStartup(int error) { gFailNext.store(error); }

}  // namespace platform
