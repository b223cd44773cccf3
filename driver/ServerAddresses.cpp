/*
 * Turns the typed server list into connectable addresses. Each item is tried as a numeric address
 * first, then checked as a host name and resolved. Every address gets the run's port and the text
 * it came from. The first item that fails stops the work, with Problem set and the addresses
 * gathered so far left in the list.
 */
#include "driver/ServerAddresses.h"

#include <cctype>

#include "platform/NameResolution.h"
#include "platform/Sockets.h"

bool IsHostName(const std::string& text) {
  std::string name = text;
  // One trailing dot, as in a fully qualified name, is dropped before the length and label checks.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  bool lastAllDigits = false;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Each label must hold 1 to 63 characters and may neither start nor end with a hyphen.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    lastAllDigits = true;
    for (const char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
      if (!std::isdigit(c)) lastAllDigits = false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return !lastAllDigits;
}

TServerAddressList ResolveServerAddresses(const std::vector<std::string>& items, uint16_t port) {
  TServerAddressList list;
  for (const std::string& item : items) {
    platform::SocketAddress address;
    if (platform::ParseNumericAddress(item, address)) {
      address.SetPort(port);
      // A bare IPv6 address gets its brackets in the Host header, where a colon starts the port.
      list.Addresses.push_back({address, platform::UrlHost(item)});
      continue;
    }
    if (!IsHostName(item)) {
      list.Problem = "the server address '" + item + "' is no IPv4 or IPv6 address and no host name";
      return list;
    }
    const platform::ResolvedHost resolved = platform::ResolveHostName(item);
    if (resolved.Addresses.empty()) {
      list.Problem = "cannot resolve the server name '" + item + "': " + resolved.Problem;
      return list;
    }
    for (platform::SocketAddress a : resolved.Addresses) {
      a.SetPort(port);
      list.Addresses.push_back({a, item});
    }
  }
  return list;
}

// Addresses are searched in list order, so firstItem names the earliest address of the family.
bool UsesFamily(const TServerAddressList& list, int family, std::string* firstItem) {
  for (const TServerAddress& a : list.Addresses)
    if (a.Address.Family() == family) {
      if (firstItem) *firstItem = a.Host;
      return true;
    }
  return false;
}
