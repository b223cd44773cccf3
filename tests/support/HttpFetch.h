// One HTTP exchange over a plain blocking socket, for the /metrics tests: sends the
// request as given and reads until the server closes (every answer closes), 10 s at most.
#pragma once
#include <cstdint>
#include <string>

namespace testsupport {

// What came back; empty when nothing could be connected or read. closedByServer, when given,
// tells whether the read ended because the server closed (not the 10 s limit or a failure).
std::string Exchange(uint16_t port, const std::string& request, bool* closedByServer = nullptr);

}  // namespace testsupport
