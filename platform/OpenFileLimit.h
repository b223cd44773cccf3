// The process's open-file limit. Every client, and every connection the simulated server
// accepts, is one socket: a load test of thousands of clients needs thousands of
// descriptors, so both programs raise their soft limit to the hard one at start.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct TOpenFileLimit {
  uint64_t Soft = 0;   // the soft limit now in force
  uint64_t Hard = 0;   // the hard limit (what an unprivileged process may raise to)
  std::string Error;   // why raising failed, or empty
};

// Raises the soft open-file limit to the hard limit (or to the kernel's per-process cap when
// the hard limit is unlimited) and reports the limits in force afterwards.
TOpenFileLimit RaiseOpenFileLimit();

// The limits in force, unchanged.
TOpenFileLimit CurrentOpenFileLimit();

// Grows the process's descriptor table at once to hold at least `count` descriptors (no more
// than the soft limit allows). The kernel grows the table by doubling as descriptors are
// opened, and in a process with threads each growth waits for an RCU grace period, which
// takes milliseconds: a ramp-up of thousands of sockets met a dozen of them. Grown up front it
// meets one (none before the first thread starts); the table never shrinks. Answers the
// number of descriptors the table now holds at least, 0 when growing failed.
uint64_t ReserveDescriptorTable(uint64_t count);

}  // namespace platform
