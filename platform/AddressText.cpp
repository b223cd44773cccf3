// Address text conversions: no name is ever resolved forward; the reverse lookup asks for a
// real host name and gives nothing rather than the address back as text.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Sockets.h"

namespace platform {

uint32_t inet_addr(const std::string& dotted) {
  // The classic parser: one to four parts, each decimal, octal (leading 0) or hex (0x).
  // Embedded NULs would make it accept a prefix, so refuse them outright.
  if (dotted.empty() || dotted.find('\0') != std::string::npos) return INADDR_NONE;
  in_addr address{};
  if (::inet_aton(dotted.c_str(), &address) == 0) return INADDR_NONE;
  return address.s_addr;
}

std::string inet_ntoa(uint32_t networkOrderAddress) {
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrderAddress, sizeof bytes);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

namespace {
// The text between brackets, or the text itself when it has none.
std::string WithoutBrackets(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}
}  // namespace

bool ParseNumericAddress(const std::string& text, SocketAddress& out) {
  // IPv4 first and in brackets never: "[127.0.0.1]" is no address of either kind in a URL.
  const uint32_t v4 = inet_addr(text);
  if (v4 != INADDR_NONE) {
    out = Ipv4SocketAddress(v4, 0);
    return true;
  }
  const std::string bare = WithoutBrackets(text);
  if (bare.empty() || bare.find('\0') != std::string::npos) return false;
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) != 1) return false;
  v6.sin6_family = AF_INET6;
  out = v6;
  return true;
}

std::string AddressText(const SocketAddress& address) {
  if (address.IsV4()) return inet_ntoa(address.v4.sin_addr.s_addr);
  if (address.IsV6()) {
    char text[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, &address.v6.sin6_addr, text, sizeof text) != nullptr) return text;
  }
  return {};
}

std::string AddressWithPort(const SocketAddress& address) {
  const std::string port = std::to_string(address.Port());
  if (address.IsV6()) return "[" + AddressText(address) + "]:" + port;
  return AddressText(address) + ":" + port;
}

std::string UrlHost(const std::string& host) {
  in6_addr v6{};
  if (host.find(':') != std::string::npos && ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return "[" + host + "]";
  return host;
}

std::string ReverseLookup(const SocketAddress& address) {
  char host[NI_MAXHOST];
  if (::getnameinfo(address.Raw(), address.Length(), host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return {};
  return host;
}

std::string ReverseLookup(uint32_t networkOrderAddress) {
  return ReverseLookup(Ipv4SocketAddress(networkOrderAddress, 0));
}

}  // namespace platform
