// Start and stop of the socket library. Linux needs neither; the calls are counted so the
// pairing can be checked, and each can be told to fail for tests.
#pragma once
#include <cstdint>

namespace platform {

int WSAStartup(uint16_t version);  // 0 on success
int WSACleanup();

struct SocketLibraryCounters {
  int startups = 0;
  int cleanups = 0;
};
SocketLibraryCounters SocketLibraryCalls();
// The next WSAStartup answers this error instead of 0 (0 = succeed).
void FailNextSocketLibraryStartup(int error);

}  // namespace platform
