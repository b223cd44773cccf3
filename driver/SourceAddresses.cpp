#include "driver/SourceAddresses.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Strictly four decimal parts for IPv4: the classic parser's shorthands ("127.1", octal
// "010") would silently bind somewhere other than what the user meant. IPv6 as its standard
// text, bare or in brackets.
std::optional<platform::SocketAddress> SourceAddress(std::string_view text) {
  std::string copy(Trimmed(text));
  if (copy.empty()) return std::nullopt;
  in_addr v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) return platform::Ipv4SocketAddress(v4.s_addr, 0);
  if (copy.size() >= 2 && copy.front() == '[' && copy.back() == ']') copy = copy.substr(1, copy.size() - 2);
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
  v6.sin6_family = AF_INET6;
  return platform::SocketAddress(v6);
}

// The first and the last 64 bits of an IPv6 address, each in host order.
uint64_t Half(const platform::SocketAddress& a, int which) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | a.v6.sin6_addr.s6_addr[which * 8 + i];
  return value;
}

platform::SocketAddress WithLowHalf(platform::SocketAddress a, uint64_t low) {
  for (int i = 7; i >= 0; --i) {
    a.v6.sin6_addr.s6_addr[8 + i] = static_cast<uint8_t>(low & 0xFF);
    low >>= 8;
  }
  return a;
}

}  // namespace

TSourceAddressList ParseSourceAddresses(std::string_view text) {
  TSourceAddressList list;
  if (Trimmed(text).empty()) return list;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view item = Trimmed(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (item.empty()) return {{}, "an empty item in the list"};
    const size_t dash = item.find('-');
    const auto first = SourceAddress(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : SourceAddress(item.substr(dash + 1));
    if (!first || !last)
      return {{},
              "'" + std::string(item) +
                  "' is not an IPv4 or IPv6 address or a range of two (a.b.c.d-e.f.g.h, fd00::1-fd00::ff)"};
    if (first->Family() != last->Family())
      return {{}, "the range '" + std::string(item) + "' mixes an IPv4 and an IPv6 address"};
    uint64_t from, to;
    if (first->IsV4()) {
      from = ntohl(first->v4.sin_addr.s_addr);
      to = ntohl(last->v4.sin_addr.s_addr);
    } else {
      // A range steps through the last 64 bits, the interface part of an address.
      if (Half(*first, 0) != Half(*last, 0))
        return {{}, "the range '" + std::string(item) + "' spans more than its last 64 bits"};
      from = Half(*first, 1);
      to = Half(*last, 1);
    }
    if (to < from) return {{}, "the range '" + std::string(item) + "' runs backwards"};
    const uint64_t count = to - from;  // one less than the addresses, so the whole 64 bits do not wrap
    if (count >= kMaxSourceAddresses || list.Addresses.size() + count + 1 > kMaxSourceAddresses)
      return {{}, "more than " + std::to_string(kMaxSourceAddresses) + " addresses in all"};
    for (uint64_t a = from;; ++a) {
      list.Addresses.push_back(first->IsV4() ? platform::Ipv4SocketAddress(htonl(static_cast<uint32_t>(a)), 0)
                                             : WithLowHalf(*first, a));
      if (a == to) break;
    }
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}
