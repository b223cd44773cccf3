// The addresses of a run, read at Start before any component starts: the server addresses
// with every name resolved once (a run that connects for minutes keeps the addresses its
// start saw, and a name that does not resolve stops it before any connect), and the source
// addresses split by family, since a socket binds only to an address of its own family.

#include "driver/LoadDriver.h"

#include "driver/CommaList.h"
#include "driver/DriverErrors.h"
#include "driver/SourceAddresses.h"

namespace {
const char* FamilyName(int family) { return family == AF_INET6 ? "IPv6" : "IPv4"; }
}  // namespace

void TLoadDriver::ReadRunAddresses() {
  // Sources first: their problems are found without asking a resolver anything.
  TSourceAddressList sources = ParseSourceAddresses(settings_.SourceAddressText());
  // Refused before anything starts: a client bound somewhere the user did not mean would
  // test another path than the one asked for.
  if (!sources.Problem.empty()) throw TStartRefused("Source addresses: " + sources.Problem);
  TServerAddressList servers = ResolveServerAddresses(ParseCommaList(settings_.ServerAddressText()), 0);
  if (!servers.Problem.empty()) throw TStartRefused(servers.Problem);
  std::vector<platform::SocketAddress> byFamily[2];
  for (const platform::SocketAddress& s : sources.Addresses) byFamily[s.IsV6() ? 1 : 0].push_back(s);
  if (!sources.Addresses.empty()) {
    for (const int family : {AF_INET, AF_INET6}) {
      std::string item;
      if (byFamily[family == AF_INET6 ? 1 : 0].empty() && UsesFamily(servers, family, &item))
        throw TStartRefused(std::string("Source addresses: none is ") + FamilyName(family) + ", but the server address '" +
                            item + "' is; a client binds to a source of its server address's family");
    }
  }
  state_.AddressList = std::move(servers.Addresses);
  addressCounter_ = 0;
  state_.SourceList[0] = std::move(byFamily[0]);
  state_.SourceList[1] = std::move(byFamily[1]);
  sourceCounter_ = 0;
  sourceCursor_[0] = sourceCursor_[1] = 0;
}
