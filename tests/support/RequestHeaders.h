// The fixed header lines every client request carries after its request line, as the
// driver's tests set the server up (host 127.0.0.1, port 800).
#pragma once
#include <string>

namespace testsupport {

inline const std::string kRequestHeaders =
    "Accept: Accept: */*\r\n"
    "User-Agent: Brannock Vanelink\r\n"
    "Host: 127.0.0.1:800\r\n"
    "Connection: Keep-Alive\r\n"
    "Cache-Control: no-cache\r\n";

}  // namespace testsupport
