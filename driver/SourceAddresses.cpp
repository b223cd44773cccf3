#include "driver/SourceAddresses.h"

#include <arpa/inet.h>

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Strictly four decimal parts: the classic parser's shorthands ("127.1", octal "010") would
// silently bind somewhere other than what the user meant.
std::optional<uint32_t> HostOrderAddress(std::string_view text) {
  const std::string copy(Trimmed(text));
  in_addr address{};
  if (copy.empty() || ::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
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
    const auto first = HostOrderAddress(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : HostOrderAddress(item.substr(dash + 1));
    if (!first || !last)
      return {{}, "'" + std::string(item) + "' is not a dotted IPv4 address or a range of two (a.b.c.d-e.f.g.h)"};
    if (*last < *first) return {{}, "the range '" + std::string(item) + "' runs backwards"};
    const uint64_t count = uint64_t{*last} - *first + 1;
    if (list.Addresses.size() + count > kMaxSourceAddresses)
      return {{}, "more than " + std::to_string(kMaxSourceAddresses) + " addresses in all"};
    for (uint64_t a = *first; a <= *last; ++a) list.Addresses.push_back(htonl(static_cast<uint32_t>(a)));
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}
