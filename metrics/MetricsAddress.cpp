/*
 * Reads a --metrics value of the form ADDR:PORT into the caller's TMetricsAddress, writing it only
 * when both parts pass; any refusal returns its reason and leaves where as it was.
 */
#include "metrics/MetricsAddress.h"

#include <arpa/inet.h>

#include <charconv>

std::optional<std::string> ReadMetricsAddress(const std::string& text, TMetricsAddress& where) {
  const char* const expected = "expected ADDR:PORT, ADDR dotted IPv4 or empty for every interface, e.g. 127.0.0.1:9100";
  // The last colon splits the text, so ":9100" gives an empty address, which is taken below as
  // 0.0.0.0.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return expected;
  std::string address = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  if (address.empty()) address = "0.0.0.0";
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return expected;
  unsigned port = 0;
  const auto read = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The ptr check refuses trailing text such as "9100x".
  if (portText.empty() || read.ec != std::errc() || read.ptr != portText.data() + portText.size() || port == 0 ||
      port > 65535)
    return "expected a port from 1 to 65535 after the colon";
  where.Address = address;
  where.Port = static_cast<uint16_t>(port);
  return std::nullopt;
}
