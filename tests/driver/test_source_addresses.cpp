// Reading the source address list: what it expands to, and every text it refuses with the
// reason a person can act on.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "driver/SourceAddresses.h"
#include "platform/Sockets.h"

namespace {

// Turns each parsed address into its text through platform::AddressText, so cases compare as plain
// strings; an IPv6 address comes back bare, which is why "[::1]" expects "::1".
std::vector<std::string> Dotted(const std::vector<platform::SocketAddress>& addresses) {
  std::vector<std::string> out;
  for (const platform::SocketAddress& a : addresses) out.push_back(platform::AddressText(a));
  return out;
}

// Every case must parse with an empty Problem; items keep the order typed, a repeated item stays
// repeated, blanks around items are dropped, and an empty or blank text gives an empty list rather
// than an error.
TEST(SourceAddresses, ListsAndRangesExpandInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"127.0.1.1", {"127.0.1.1"}},
      {"127.0.1.1-127.0.1.3", {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
      // A range crosses octet boundaries like any count.
      {"127.0.1.255-127.0.2.1", {"127.0.1.255", "127.0.2.0", "127.0.2.1"}},
      {"127.0.0.9 , 127.0.1.1-127.0.1.2,127.0.0.9", {"127.0.0.9", "127.0.1.1", "127.0.1.2", "127.0.0.9"}},
      {"127.0.0.5-127.0.0.5", {"127.0.0.5"}},
      {"255.255.255.254-255.255.255.255", {"255.255.255.254", "255.255.255.255"}},
      {"::1", {"::1"}},
      {"[::1]", {"::1"}},
      {"fd00::1-fd00::3", {"fd00::1", "fd00::2", "fd00::3"}},
      // The last 64 bits count on across their 16-bit groups.
      {"[fd00::ffff]-[fd00::1:1]", {"fd00::ffff", "fd00::1:0", "fd00::1:1"}},
      {"fd00::ffff:ffff:ffff:fffe-fd00::ffff:ffff:ffff:ffff", {"fd00::ffff:ffff:ffff:fffe", "fd00::ffff:ffff:ffff:ffff"}},
      {"127.0.0.1, ::1", {"127.0.0.1", "::1"}},
  };
  for (const Case& c : cases) {
    const TSourceAddressList list = ParseSourceAddresses(c.text);
    EXPECT_EQ(list.Problem, "") << c.text;
    EXPECT_EQ(Dotted(list.Addresses), c.expected) << c.text;
  }
}

// A refused text must leave Addresses empty, so one bad item costs the whole list; the reason is
// matched as a part anywhere in Problem, letting short cases check only the key words.
TEST(SourceAddresses, RefusesWhatWouldBindSomewhereElseOrTooMany) {
  struct Case {
    std::string text;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"127.1", "'127.1' is not an IPv4 or IPv6 address"},
      {"::1-127.0.0.1", "mixes an IPv4 and an IPv6 address"},
      {"fd00::2-fd00::1", "runs backwards"},
      {"fd00::1-fd01::1", "spans more than its last 64 bits"},
      {"fd00::-fd00::1:0", "more than 65536 addresses in all"},
      {"fd00::0-fd00::ffff:ffff:ffff:ffff", "more than 65536"},
      {"::1%lo", "is not"},
      {"[::1", "is not"},
      {"127.0.0.010", "'127.0.0.010' is not"},
      {"localhost", "'localhost' is not"},
      {"127.0.1.1,", "an empty item"},
      {",127.0.1.1", "an empty item"},
      {"127.0.1.1-", "'127.0.1.1-' is not"},
      {"127.0.1.1-127.0.1.2-127.0.1.3", "is not"},
      {"127.0.1.3-127.0.1.1", "the range '127.0.1.3-127.0.1.1' runs backwards"},
      {"10.0.0.0-10.1.0.0", "more than 65536 addresses in all"},
      {"10.0.0.0-10.0.255.255,10.1.0.0", "more than 65536 addresses in all"},
  };
  for (const Case& c : cases) {
    const TSourceAddressList list = ParseSourceAddresses(c.text);
    EXPECT_NE(list.Problem.find(c.reasonPart), std::string::npos) << c.text << ": " << list.Problem;
    EXPECT_TRUE(list.Addresses.empty()) << c.text;
  }
  // Exactly the most is still fine.
  EXPECT_EQ(ParseSourceAddresses("10.0.0.0-10.0.255.255").Addresses.size(), kMaxSourceAddresses);
}

}  // namespace
