// A socket address of either family. The socket calls take this one type so that the engine
// carries IPv4 and IPv6 alike; it holds an IPv4 address as the same 16 bytes as before, and
// is only as large as an IPv6 address (28 bytes) because every channel keeps one.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace platform {

struct SocketAddress {
  union {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
  };

  SocketAddress() : v6{} {}
  // Implicit: an IPv4 address is a socket address as it always was.
  SocketAddress(const sockaddr_in& address) : v6{} { v4 = address; }  // NOLINT(google-explicit-constructor)
  SocketAddress(const sockaddr_in6& address) : v6(address) {}         // NOLINT(google-explicit-constructor)

  // AF_INET, AF_INET6, or AF_UNSPEC for an empty one.
  int Family() const { return any.sa_family; }
  bool IsV4() const { return Family() == AF_INET; }
  bool IsV6() const { return Family() == AF_INET6; }
  // The length the kernel expects for this family: 16 for IPv4, 28 for IPv6.
  socklen_t Length() const { return IsV6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
  static constexpr socklen_t Capacity() { return sizeof(sockaddr_in6); }

  // Port in host byte order.
  uint16_t Port() const { return ntohs(IsV6() ? v6.sin6_port : v4.sin_port); }
  void SetPort(uint16_t port) {
    if (IsV6())
      v6.sin6_port = htons(port);
    else
      v4.sin_port = htons(port);
  }

  sockaddr* Raw() { return &any; }
  const sockaddr* Raw() const { return &any; }

  // Same family, address and port (the scope of an IPv6 address too).
  friend bool operator==(const SocketAddress& a, const SocketAddress& b) {
    if (a.Family() != b.Family()) return false;
    if (a.IsV6())
      return a.v6.sin6_port == b.v6.sin6_port && a.v6.sin6_scope_id == b.v6.sin6_scope_id &&
             std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0;
    if (a.IsV4()) return a.v4.sin_port == b.v4.sin_port && a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
    return true;
  }
};

// An IPv4 socket address of a network-order address and a host-order port.
inline SocketAddress Ipv4SocketAddress(uint32_t networkOrderAddress, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = networkOrderAddress;
  return a;
}

}  // namespace platform
