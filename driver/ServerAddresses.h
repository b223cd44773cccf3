// The server addresses a run connects to, read once at Start: each item of the list is an
// IPv4 address (as the classic parser reads it), an IPv6 address (bare or in brackets) or a
// host name, which is resolved then; all of a name's addresses join the rotation, in the
// resolver's order. Every address keeps the text it came from, for the Host header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SocketAddress.h"

struct TServerAddress {
  platform::SocketAddress Address;  // with the run's port
  std::string Host;                 // the item as typed; an IPv6 address in brackets
};

struct TServerAddressList {
  std::vector<TServerAddress> Addresses;
  std::string Problem;  // one line in words when an item is no address and does not resolve
};

// Letters, digits, hyphens and underscores in dot-separated labels, the last one not all
// digits (so "300.1.1.1" is a bad address, not a name to look up).
bool IsHostName(const std::string& text);

TServerAddressList ResolveServerAddresses(const std::vector<std::string>& items, uint16_t port);

// Whether the list has an address of the family (AF_INET, AF_INET6); firstItem, when given,
// gets the text the first such address came from, for a message.
bool UsesFamily(const TServerAddressList& list, int family, std::string* firstItem = nullptr);
