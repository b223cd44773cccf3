// The --metrics value both programs take: ADDR:PORT, ADDR dotted IPv4 (empty: every
// interface, as in ":9100", which a scraper outside the machine or the pod needs), PORT 1-65535.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct TMetricsAddress {
  std::string Address;  // dotted IPv4
  uint16_t Port = 0;

  // "127.0.0.1:9100"
  std::string Text() const { return Address + ":" + std::to_string(Port); }
};

// Reads text into where; returns why it is refused, or nothing when it is fine.
std::optional<std::string> ReadMetricsAddress(const std::string& text, TMetricsAddress& where);
