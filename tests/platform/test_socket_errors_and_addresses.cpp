/*
 * Checks the platform layer's socket error numbers and address text. It covers how errno values
 * map to the socket numbers, the message text for each number, and that the last error is kept per
 * thread. It also covers parsing and printing of numeric IPv4 and IPv6 addresses, and host name
 * resolution through a resolver that can be swapped out and is put back afterwards.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/NameResolution.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;

namespace {

// Several errno values fold onto one number: EPIPE and ECONNRESET both give kWsaEconnreset, and
// EBADF gives kWsaEnotsock. The table therefore cannot be read backwards. An errno that is not
// listed comes back as 10000 plus the errno.
TEST(SocketErrors, ErrnoValuesTranslateToTheSocketNumbers) {
  const struct {
    int err;
    uint32_t expected;
  } cases[] = {
      {0, 0},
      {ECONNREFUSED, kWsaEconnrefused},
      {ETIMEDOUT, kWsaEtimedout},
      {ECONNRESET, kWsaEconnreset},
      {EPIPE, kWsaEconnreset},
      {ECONNABORTED, kWsaEconnaborted},
      {EADDRINUSE, kWsaEaddrinuse},
      {EADDRNOTAVAIL, kWsaEaddrnotavail},
      {EMFILE, kWsaEmfile},
      {ENFILE, kWsaEmfile},
      {ENOTSOCK, kWsaEnotsock},
      {EBADF, kWsaEnotsock},
      {ENOTCONN, kWsaEnotconn},
      {EISCONN, kWsaEisconn},
      {EHOSTUNREACH, kWsaEhostunreach},
      {ENETUNREACH, kWsaEnetunreach},
      {ENETDOWN, kWsaEnetdown},
      {EINVAL, kWsaEinval},
      {EACCES, kWsaEacces},
      {EAGAIN, kWsaEwouldblock},
      {EINPROGRESS, kWsaEinprogress},
      {EALREADY, kWsaEalready},
      {ENOBUFS, kWsaEnobufs},
      {ENOMEM, kWsaEnobufs},
      {EINTR, kWsaEintr},
      {EFAULT, kWsaEfault},
      {EAFNOSUPPORT, kWsaEafnosupport},
      {ESHUTDOWN, kWsaEshutdown},
      {EOPNOTSUPP, kWsaEopnotsupp},
      {ENOENT, 10000u + ENOENT},  // unknown ones keep their errno, never 0
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateErrno(c.err), c.expected) << "errno " << c.err;
}

// The list includes the number made from an unknown errno, so a value built by the 10000-plus rule
// must still get a real message. For 123456789 the test only asks that the text is not empty.
TEST(SocketErrors, EveryNumberTheEngineMeetsHasAMessage) {
  for (uint32_t error : {kErrorSuccess, kErrorInvalidHandle, kErrorOperationAborted, kErrorIoPending,
                         kWaitTimeoutError, kWsaEwouldblock, kWsaEnotsock, kWsaEconnaborted, kWsaEconnreset,
                         kWsaEtimedout, kWsaEconnrefused, kWsaEaddrinuse, kWsaEhostunreach, kWsaEmfile,
                         TranslateErrno(ENOENT)}) {
    const std::string text = ErrorMessageText(error);
    EXPECT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.find("Unknown"), std::string::npos) << error << ": " << text;
  }
  EXPECT_NE(ErrorMessageText(10061), ErrorMessageText(10060));
  EXPECT_FALSE(ErrorMessageText(123456789).empty());
}

// The other thread reads 0 before it sets anything. Its own SetLastError then leaves this thread's
// 10061 in place.
TEST(SocketErrors, TheLastErrorBelongsToEachThread) {
  SetLastError(10061);
  uint32_t seenThere = 1;
  std::thread other([&] {
    seenThere = LastError();
    SetLastError(10054);
  });
  other.join();
  EXPECT_EQ(seenThere, 0u);
  EXPECT_EQ(LastError(), 10061u);
}

// The unqualified calls resolve to platform's overloads, as the std::string call below shows. Each
// result is compared with the C library's ::inet_addr.
TEST(AddressText, DottedTextParsesWithoutNameResolution) {
  const struct {
    const char* text;
    const char* expected;  // nullptr: INADDR_NONE
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"10.1.2.254", "10.1.2.254"},
      {"255.255.255.255", nullptr},  // the same bits as "invalid"
      {"localhost", nullptr},
      {"", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2.3", nullptr},
      {"-1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    const uint32_t got = inet_addr(c.text);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, INADDR_NONE) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(got, ::inet_addr(c.expected)) << c.text;
      EXPECT_EQ(inet_ntoa(got), c.expected);
    }
  }
  EXPECT_EQ(inet_addr(std::string("1.2.3.4\0junk", 12)), INADDR_NONE);
  // htonl turns the host-order number into the network byte order that inet_ntoa reads.
  EXPECT_EQ(inet_ntoa(htonl(0xC0A80001)), "192.168.0.1");
}

TEST(AddressText, AReverseLookupOfLoopbackFindsTheHostsFileName) {
  // Answered from the hosts file; no query leaves the machine.
  EXPECT_FALSE(ReverseLookup(::inet_addr("127.0.0.1")).empty());
}

}  // namespace

// Parsing accepts the classic short IPv4 form and one pair of brackets around IPv6. AddressText
// prints IPv6 compressed, so "0:0:0:0:0:0:0:1" becomes "::1". AddressWithPort wraps only IPv6 in
// brackets before ":8080".
TEST(AddressText, NumericAddressesOfBothFamiliesAndHowTheyAreShown) {
  struct Case {
    const char* text;
    const char* address;    // AddressText after parsing; nullptr: refused
    const char* withPort;   // with port 8080
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1:8080"},
      {"127.1", "127.0.0.1", "127.0.0.1:8080"},  // IPv4 as the classic parser reads it
      {"::1", "::1", "[::1]:8080"},
      {"[::1]", "::1", "[::1]:8080"},
      {"0:0:0:0:0:0:0:1", "::1", "[::1]:8080"},
      {"fd00::1:2", "fd00::1:2", "[fd00::1:2]:8080"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]:8080"},
      {"[127.0.0.1]", nullptr, nullptr},  // brackets hold IPv6 only
      {"[::1", nullptr, nullptr},
      {"::1]", nullptr, nullptr},
      {"[]", nullptr, nullptr},
      {":::1", nullptr, nullptr},
      {"localhost", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    const bool parsed = ParseNumericAddress(c.text, a);
    EXPECT_EQ(parsed, c.address != nullptr) << c.text;
    if (!parsed || c.address == nullptr) continue;
    EXPECT_EQ(AddressText(a), c.address) << c.text;
    a.SetPort(8080);
    EXPECT_EQ(a.Port(), 8080) << c.text;
    EXPECT_EQ(AddressWithPort(a), c.withPort) << c.text;
  }
  SocketAddress withNul;
  // Length 8 carries the NUL and "junk", so the parser must judge the whole string instead of
  // stopping at "::1".
  EXPECT_FALSE(ParseNumericAddress(std::string("::1\0junk", 8), withNul));
  // An IPv4 address is the same 16 bytes it always was, so the kernel sees no difference.
  SocketAddress v4;
  ASSERT_TRUE(ParseNumericAddress("10.1.2.3", v4));
  // Length follows the family: sizeof(sockaddr_in) for IPv4 and sizeof(sockaddr_in6) for IPv6.
  // That is the size handed to the kernel with the address.
  EXPECT_EQ(v4.Length(), sizeof(sockaddr_in));
  EXPECT_EQ(v4.v4.sin_addr.s_addr, ::inet_addr("10.1.2.3"));
  SocketAddress v6;
  ASSERT_TRUE(ParseNumericAddress("::1", v6));
  EXPECT_EQ(v6.Length(), sizeof(sockaddr_in6));
}

// A host already in brackets is kept as it is, not wrapped a second time.
TEST(AddressText, OnlyAnIpv6AddressGetsBracketsAsAUrlHost) {
  EXPECT_EQ(UrlHost("::1"), "[::1]");
  EXPECT_EQ(UrlHost("fd00::1"), "[fd00::1]");
  EXPECT_EQ(UrlHost("[::1]"), "[::1]");
  EXPECT_EQ(UrlHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(UrlHost("localhost"), "localhost");
}

// ReplaceHostResolver returns the resolver it displaced, and the test puts that one back at the
// end. The names cover upper case, a trailing dot and the bare name "invalid".
TEST(NameResolution, ReservedInvalidNamesFailAtOnceWithoutAskingAnyone) {
  // No resolver is consulted for these (a replacement that would answer is not even called),
  // so a machine without a reachable name server does not wait on them.
  const HostResolver previous = ReplaceHostResolver([](const std::string&) {
    ADD_FAILURE() << "asked a resolver";
    return ResolvedHost{};
  });
  for (const char* name : {"nothing.invalid", "a.b.INVALID", "nothing.invalid.", "invalid"}) {
    const ResolvedHost r = ResolveHostName(name);
    EXPECT_TRUE(r.Addresses.empty()) << name;
    EXPECT_FALSE(r.Problem.empty()) << name;
  }
  ReplaceHostResolver(previous);
}

TEST(NameResolution, LocalhostResolvesToLoopbackOnly) {
  // From the hosts file: 127.0.0.1, and ::1 where the file names it too.
  const ResolvedHost r = ResolveHostName("localhost");
  ASSERT_FALSE(r.Addresses.empty()) << r.Problem;
  for (const SocketAddress& a : r.Addresses) {
    // No port was asked for, so every resolved address carries port 0.
    EXPECT_EQ(a.Port(), 0);
    const std::string text = AddressText(a);
    // rfind with start position 0 can only match at the front, so this tests whether the text
    // begins with "127.".
    EXPECT_TRUE(text == "::1" || text.rfind("127.", 0) == 0) << text;
  }
}
