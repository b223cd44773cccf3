/*
 * Reads the login name, host name and domain through a source of replaceable functions, each
 * result cut at its first zero byte; the system's source is built once on first use and shared
 * afterwards. A function the source lacks gives empty text. The user name falls back to "SYSTEM".
 * The domain lookup answers only for this machine and tries the DNS domain before the NIS domain.
 * When the lookup throws, GetDomainText returns the computer name instead.
 */
#include "driver/HostIdentityText.h"

#include "engine/DnRtl.h"
#include "platform/HostIdentity.h"
#include "platform/TextCompare.h"

namespace {
// A name ends at its first zero byte, as the system's fixed buffers hand it over.
std::string UpToZero(std::string text) {
  // "host\0\0\0" becomes "host"; text without a zero byte is returned whole.
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}
}  // namespace

const THostIdentitySource& SystemHostIdentity() {
  static const THostIdentitySource source{platform::LoginName, platform::HostName, platform::DnsDomainName,
                                          platform::NisDomainName};
  return source;
}

std::string GetUserNameText(const THostIdentitySource& source) {
  std::string name = source.LoginName ? UpToZero(source.LoginName()) : std::string();
  return name.empty() ? "SYSTEM" : name;
}

std::string GetComputerNameText(const THostIdentitySource& source) {
  return source.HostName ? UpToZero(source.HostName()) : std::string();
}

std::string GetDomainText(const THostIdentitySource& source) {
  std::string result = GetComputerNameText(source);
  try {
    // The backslashes put in front here are stripped again by LookupPrimaryDomain. The catch-all
    // covers both of its throws: a foreign name and no domain at all.
    result = LookupPrimaryDomain("\\\\" + result, source);
  } catch (...) {
    // Without a domain the computer name stands in for it.
  }
  return result;
}

std::string LookupPrimaryDomain(const std::string& systemName, const THostIdentitySource& source) {
  // Leading backslashes are skipped, so "\\\\host" and "host" ask the same thing; an empty name or
  // one of backslashes only means this machine.
  const size_t start = systemName.find_first_not_of('\\');
  const std::string name = start == std::string::npos ? std::string() : systemName.substr(start);
  // The name is compared to the computer name without regard to case.
  if (!name.empty() && !platform::SameTextNoCase(name, GetComputerNameText(source)))
    throw EDnException("The primary domain of " + name + " cannot be asked from this system.");
  std::string domain = source.DnsDomain ? UpToZero(source.DnsDomain()) : std::string();
  if (domain.empty() && source.NisDomain) domain = UpToZero(source.NisDomain());
  if (domain.empty()) throw EDnException("This system belongs to no domain or workgroup.");
  return domain;
}
