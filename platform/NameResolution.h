// Forward resolution of a host name to the TCP addresses it stands for, in the resolver's
// order. Names under the reserved top-level domain "invalid" never resolve and are answered
// here without asking anyone, as the name's reservation asks of resolvers: a run (or a test)
// that names one does not wait on a name server that may be out of reach.
#pragma once
#include <string>
#include <vector>

#include "platform/SocketAddress.h"

namespace platform {

struct ResolvedHost {
  std::vector<SocketAddress> Addresses;  // port 0; empty when the name did not resolve
  std::string Problem;                   // why, in words, when it did not
};

ResolvedHost ResolveHostName(const std::string& name);

// A resolver that takes the place of the system's (nullptr: the system's again); returns the
// one it replaced. For tests that need a name with a given set of addresses whatever the
// machine's hosts file says. Set it only while no resolution runs.
using HostResolver = ResolvedHost (*)(const std::string& name);
HostResolver ReplaceHostResolver(HostResolver resolver);

}  // namespace platform
