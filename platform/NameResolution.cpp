/*
 * Resolves a host name to its distinct IPv4 and IPv6 addresses, with port 0, for TCP. Empty names,
 * names with a NUL and names under "invalid" are refused before any resolver runs. After that, a
 * test's replacement answers if one is set in gReplacement, which ReplaceHostResolver swaps;
 * otherwise getaddrinfo answers.
 */
#include "platform/NameResolution.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

namespace platform {

namespace {
// Null means the system resolver; it is atomic so that the load and the exchange never tear.
std::atomic<HostResolver> gReplacement{nullptr};

// Works on its own copy, which it trims and lowercases. For example, "Host.INVALID." matches,
// while "notinvalid" does not, because the character before the suffix must be a dot.
bool EndsWithInvalidDomain(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();  // the absolute form, "x.invalid."
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view kDomain = "invalid";
  if (name == kDomain) return true;
  return name.size() > kDomain.size() && name.compare(name.size() - kDomain.size(), kDomain.size(), kDomain) == 0 &&
         name[name.size() - kDomain.size() - 1] == '.';
}

ResolvedHost SystemResolve(const std::string& name) {
  ResolvedHost result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (error != 0) {
    result.Problem = ::gai_strerror(error);
    return result;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SocketAddress address;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
      address = *reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6))
      address = *reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
    else
      continue;
    // Cleared so that entries differing only in port compare equal in the duplicate check below.
    address.SetPort(0);
    // A hosts file may name one address twice; it would only weigh the rotation.
    if (std::find(result.Addresses.begin(), result.Addresses.end(), address) == result.Addresses.end())
      result.Addresses.push_back(address);
  }
  if (result.Addresses.empty()) result.Problem = "the name has no IPv4 or IPv6 address";
  return result;
}
}  // namespace

ResolvedHost ResolveHostName(const std::string& name) {
  // An embedded NUL would make c_str() pass a shorter, different name.
  if (name.empty() || name.find('\0') != std::string::npos) return {{}, "an empty name"};
  if (EndsWithInvalidDomain(name)) return {{}, "Name or service not known"};
  // Runs after the "invalid" check, so not even a replacement makes those names resolve.
  if (const HostResolver replacement = gReplacement.load()) return replacement(name);
  return SystemResolve(name);
}

// Hands back the previous resolver so a test can put it back.
HostResolver ReplaceHostResolver(HostResolver resolver) { return gReplacement.exchange(resolver); }

}  // namespace platform
