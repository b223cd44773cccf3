// Address text conversions: no name is ever resolved forward; the reverse lookup asks for a
// real host name and gives nothing rather than the address back as text.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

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

std::string ReverseLookup(uint32_t networkOrderAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = networkOrderAddress;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace platform
