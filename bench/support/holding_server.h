// A loopback peer in a child process that accepts every connection and holds it until the
// client side closes. Being another process, its descriptors do not count against ours.
#pragma once
#include <sys/types.h>

#include <cstdint>

class HoldingServer {
public:
  // Listens on address:0 (network-order address) with the largest backlog allowed.
  explicit HoldingServer(uint32_t networkOrderAddress);
  ~HoldingServer();
  uint16_t Port() const { return port_; }

private:
  pid_t child_ = -1;
  uint16_t port_ = 0;
};

// CPU seconds used so far by this process's threads with the given name.
double ThreadCpuSeconds(const char* name);
