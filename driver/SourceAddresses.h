// The local addresses clients connect from. One address gives one destination about as many
// connections as the ephemeral port range holds; a list of them, taken in turn, multiplies
// that. The text is a comma list of dotted IPv4 addresses and inclusive ranges
// ("127.0.1.1-127.0.1.50"); an empty text means the kernel picks, as without a list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Most addresses one list may name: far more than any machine has configured, small enough
// that a typo ("127.0.0.1-127.255.255.255") is refused rather than expanded.
inline constexpr size_t kMaxSourceAddresses = 65536;

// The addresses of text in network byte order, ranges expanded in order; or why the text is
// refused (an empty item, anything but four decimal parts from 0 to 255, a reversed range,
// more than kMaxSourceAddresses in all).
struct TSourceAddressList {
  std::vector<uint32_t> Addresses;
  std::string Problem;  // empty when the text is fine
};
TSourceAddressList ParseSourceAddresses(std::string_view text);
