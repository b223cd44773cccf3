// The local addresses clients connect from. One address gives one destination about as many
// connections as the ephemeral port range holds; a list of them, taken in turn, multiplies
// that. The text is a comma list of addresses and inclusive ranges, IPv4 ("127.0.1.1",
// "127.0.1.1-127.0.1.50") or IPv6 ("::1", "[fd00::1]", "fd00::1-fd00::ff"); an empty text
// means the kernel picks, as without a list. A client binds to a source of its server
// address's family.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SocketAddress.h"

// Most addresses one list may name: far more than any machine has configured, small enough
// that a typo ("127.0.0.1-127.255.255.255") is refused rather than expanded.
inline constexpr size_t kMaxSourceAddresses = 65536;

// The addresses of text (port 0), ranges expanded in order; or why the text is refused (an
// empty item, an IPv4 address that is not four decimal parts from 0 to 255, an IPv6 address
// that is not standard text, a range whose ends differ in family, that runs backwards, or
// whose IPv6 ends differ in their first 64 bits, more than kMaxSourceAddresses in all).
struct TSourceAddressList {
  std::vector<platform::SocketAddress> Addresses;
  std::string Problem;  // empty when the text is fine
};
TSourceAddressList ParseSourceAddresses(std::string_view text);
