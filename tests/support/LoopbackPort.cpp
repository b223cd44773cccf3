/*
 * Finds a free loopback port by binding a throwaway socket, either to port 0 so the system picks
 * one or to a port derived from the process id, trying up to 200 times.
 */
#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

uint16_t UnusedLoopbackPort(bool high) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Example: pid 1000, attempt 1 gives (7000 + 131) % 27000 = 7131, so port 40131; each retry
    // moves 131 further.
    addr.sin_port = htons(high ? static_cast<uint16_t>(33000 + (getpid() * 7 + attempt * 131) % 27000) : 0);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    if (ok) return ntohs(addr.sin_port);
  }
  // Reached only after every one of the 200 binds failed.
  return 0;
}

}  // namespace testsupport
