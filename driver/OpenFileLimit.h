// Every client is one socket, so a load test of thousands of clients needs thousands of
// descriptors. The program raises its own soft limit to the hard one at start, and says so
// plainly when a target cannot fit, instead of letting connects fail one by one.
#pragma once
#include <cstdint>
#include <string>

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

// Descriptors a test of this many clients needs: one socket per client and a reserve for
// the engine, the standard streams and the front end.
uint64_t DescriptorsNeeded(int64_t connections);

// Empty when the limit allows the target; otherwise one plain sentence saying how many
// descriptors the target needs, how many are allowed, about how many clients fit, and how
// to allow more.
std::string DescriptorShortfall(int64_t connections, const TOpenFileLimit& limit);
