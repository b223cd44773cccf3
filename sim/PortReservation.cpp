/*
 * Reserves a port the kernel picks by binding a socket that never listens, and holds it until the
 * object is destroyed. The address must be numeric; the port chosen is read back after the bind.
 */
#include "sim/PortReservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/Sockets.h"

PortReservation::PortReservation(const std::string& address) {
  platform::SocketAddress addr;
  if (!platform::ParseNumericAddress(address, addr))
    throw std::runtime_error("cannot pick a free port on " + address + ": not an address");
  fd_ = ::socket(addr.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // With IPV6_V6ONLY the reservation holds the port on IPv6 alone rather than on both families.
  if (addr.IsV6()) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd_, addr.Raw(), addr.Length()) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error("cannot pick a free port on " + address + ": " + std::strerror(error));
  }
  socklen_t length = platform::SocketAddress::Capacity();
  ::getsockname(fd_, addr.Raw(), &length);
  port_ = addr.Port();
}

// Closing the socket releases the port to anyone; fd_ stays -1 only when construction did not
// finish.
PortReservation::~PortReservation() {
  if (fd_ >= 0) ::close(fd_);
}
