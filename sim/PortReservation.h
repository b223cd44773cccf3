// A free port picked by the kernel and kept from others until the listeners have it: a
// socket bound to it with SO_REUSEADDR that never listens, so the listeners (which set the
// same option) may bind it too.
#pragma once
#include <cstdint>
#include <string>

class PortReservation {
public:
  // Raises std::runtime_error when no port can be had on address.
  explicit PortReservation(const std::string& address);
  ~PortReservation();
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  uint16_t Port() const { return port_; }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
