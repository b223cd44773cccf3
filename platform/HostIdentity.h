// Who and where this process is: the account it runs under, the host's name and the host's
// domain. Each answer is empty when the system has none to give.
#pragma once
#include <string>

namespace platform {

// Login name of the account the process runs under (effective user id); empty if unknown.
std::string LoginName();

// The host's name; empty when none is set (the kernel reports "(none)" then).
std::string HostName();

// The DNS domain of the host: the part after the first dot of the host name when it is
// fully qualified, else of the canonical name the resolver gives for it; empty if none.
// May consult the resolver (and so the network) when the host name is not qualified.
std::string DnsDomainName();

// The NIS domain of the host; empty when none is set.
std::string NisDomainName();

}  // namespace platform
