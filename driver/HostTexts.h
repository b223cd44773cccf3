// The Host header texts of the driver's clients, one copy of each: every record points at
// its text here instead of holding a copy, and thousands of clients share a handful of
// server addresses.
#pragma once
#include <set>
#include <string>
#include <string_view>

class THostTexts {
public:
  // The stored copy of text, added on first use. Its address stays valid as long as this
  // object: texts are never removed, so a record made before a restart with other server
  // addresses still points at its own. Only as many texts as were ever typed accumulate.
  // The caller holds the client write lock; reading a text returned earlier needs no lock.
  const std::string* Intern(std::string_view text);

private:
  // A tree: its elements never move when others are added (a vector's would).
  std::set<std::string, std::less<>> texts_;
};
