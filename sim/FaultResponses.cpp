#include "sim/FaultResponses.h"

std::string GarbageResponse(std::mt19937_64& random) {
  std::uniform_int_distribution<int> pick(14, 255);
  std::string out(64, ' ');
  for (char& c : out) c = static_cast<char>(pick(random));
  return out + "\r\n\r\n";
}

std::string EndlessHeaderStart() { return "HTTP/1.1 200 OK\r\n"; }

std::string EndlessHeaderLine(uint64_t n) {
  // Long lines, as a server padding its head would send: a client meets its reader's head
  // cap after some sixty of them rather than thousands of short ones.
  return "X-Endless-" + std::to_string(n) + ": more-to-come-" + std::string(960, 'x') + "\r\n";
}

std::string ShortBodyResponse() {
  return "HTTP/1.1 200 OK\r\nServer: vanehub-sim\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n"
         "Connection: Keep-Alive\r\n\r\nOK";
}
