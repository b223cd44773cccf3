// A loopback port nobody listens on, found by binding port 0 and letting the socket go: the
// system does not hand the same port out again at once, so a test can listen on it itself
// or expect connects to it to be refused.
#pragma once
#include <cstdint>

namespace testsupport {

// A free loopback port; 0 when none could be had. With high, it is one of 33000-59999, a
// range the system does not pick from by itself.
uint16_t UnusedLoopbackPort(bool high = false);

}  // namespace testsupport
