// The line the simulated server prints when it cannot listen: where, why in words with the
// error number, and for the common case of a low port without root, what to do instead.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

// "cannot listen on 127.0.0.1:800: permission denied (10013); ports below 1024 need root,
// --port 0 picks a free one".
std::string ListenFailureText(const std::string& address, uint16_t port, uint32_t error);

// Raised by the server's start with that line.
struct EListenFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
