// The identity the simulated clients report unless the user types another: the account,
// the computer and its primary domain or workgroup.
#pragma once
#include <functional>
#include <string>

// Where the identity comes from; the system's answers by default, fixed ones in tests.
// Each source answers empty when it has nothing.
struct THostIdentitySource {
  std::function<std::string()> LoginName;
  std::function<std::string()> HostName;
  std::function<std::string()> DnsDomain;
  std::function<std::string()> NisDomain;
};

// The sources of this host (platform/HostIdentity.h).
const THostIdentitySource& SystemHostIdentity();

// The login name of the account the process runs under, or "SYSTEM" when there is none.
std::string GetUserNameText(const THostIdentitySource& source = SystemHostIdentity());

// The computer's name, or empty.
std::string GetComputerNameText(const THostIdentitySource& source = SystemHostIdentity());

// The primary domain or workgroup, or the computer name when that lookup fails.
std::string GetDomainText(const THostIdentitySource& source = SystemHostIdentity());

// The primary domain of the system named "\\name" (backslashes optional; no name is this
// system): the DNS domain, else the NIS domain. Only this system can be asked. Raises
// EDnException when the name is another system's or there is no domain.
std::string LookupPrimaryDomain(const std::string& systemName,
                                const THostIdentitySource& source = SystemHostIdentity());
