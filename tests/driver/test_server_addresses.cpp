// Reading the server addresses at Start: numbers are taken as they are, names resolved once
// with every address joining the rotation in the resolver's order, each address keeping the
// text it came from for the Host header; a name that does not resolve is said in words.
#include <gtest/gtest.h>

#include "driver/ServerAddresses.h"
#include "platform/NameResolution.h"
#include "platform/Sockets.h"

namespace {

// Names with fixed answers, whatever this machine's hosts file says.
platform::ResolvedHost FixedNames(const std::string& name) {
  platform::ResolvedHost r;
  platform::SocketAddress a;
  if (name == "both.test") {
    platform::ParseNumericAddress("::1", a);
    r.Addresses.push_back(a);
    platform::ParseNumericAddress("127.0.0.1", a);
    r.Addresses.push_back(a);
  } else if (name == "four.test") {
    platform::ParseNumericAddress("127.0.0.4", a);
    r.Addresses.push_back(a);
  } else {
    r.Problem = "Name or service not known";
  }
  return r;
}

class ServerAddresses : public ::testing::Test {
protected:
  void SetUp() override { previous_ = platform::ReplaceHostResolver(FixedNames); }
  void TearDown() override { platform::ReplaceHostResolver(previous_); }
  platform::HostResolver previous_ = nullptr;
};

std::vector<std::string> Shown(const TServerAddressList& list) {
  std::vector<std::string> out;
  for (const TServerAddress& a : list.Addresses) out.push_back(platform::AddressWithPort(a.Address) + " " + a.Host);
  return out;
}

TEST_F(ServerAddresses, NumbersAndNamesExpandInOrderKeepingTheirText) {
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"127.0.0.1"}, {"127.0.0.1:800 127.0.0.1"}},
      {{"127.1"}, {"127.0.0.1:800 127.1"}},  // the Host text is what was typed
      {{"::1"}, {"[::1]:800 [::1]"}},        // a bare IPv6 address gets brackets for the Host header
      {{"[::1]"}, {"[::1]:800 [::1]"}},
      {{"both.test", "127.0.0.2"}, {"[::1]:800 both.test", "127.0.0.1:800 both.test", "127.0.0.2:800 127.0.0.2"}},
      {{"four.test", "four.test"}, {"127.0.0.4:800 four.test", "127.0.0.4:800 four.test"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const TServerAddressList list = ResolveServerAddresses(c.items, 800);
    EXPECT_EQ(list.Problem, "");
    EXPECT_EQ(Shown(list), c.expected);
  }
}

TEST_F(ServerAddresses, WhatIsNoAddressAndDoesNotResolveIsSaidInWords) {
  struct Case {
    std::vector<std::string> items;
    std::string words;
  };
  const Case cases[] = {
      {{"127.0.0.1", "nothing.test"}, "cannot resolve the server name 'nothing.test': Name or service not known"},
      {{"nothing.invalid"}, "cannot resolve the server name 'nothing.invalid': "},
      {{"300.1.1.1"}, "the server address '300.1.1.1' is no IPv4 or IPv6 address and no host name"},
      {{"::1x"}, "the server address '::1x' is no"},
      {{""}, "the server address '' is no"},
      {{"bad name"}, "the server address 'bad name' is no"},
  };
  for (const Case& c : cases) {
    const TServerAddressList list = ResolveServerAddresses(c.items, 800);
    EXPECT_EQ(list.Problem.rfind(c.words, 0), 0u) << list.Problem;
  }
}

TEST(HostNames, TheFormOfANameBeforeAnyoneIsAsked) {
  for (const char* good : {"localhost", "hub.example.com", "hub.example.com.", "a-b.c_d", "x1"})
    EXPECT_TRUE(IsHostName(good)) << good;
  for (const char* bad : {"", ".", "1.2.3.4.5", "300.1.1.1", "a..b", "-a.b", "a-.b", "a b", "a:b", "[::1]",
                          "a/b"})
    EXPECT_FALSE(IsHostName(bad)) << bad;
  EXPECT_FALSE(IsHostName(std::string(64, 'a') + ".com"));
}

}  // namespace
