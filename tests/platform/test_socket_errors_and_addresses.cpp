#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;

namespace {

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
  EXPECT_EQ(inet_ntoa(htonl(0xC0A80001)), "192.168.0.1");
}

TEST(AddressText, AReverseLookupOfLoopbackFindsTheHostsFileName) {
  // Answered from the hosts file; no query leaves the machine.
  EXPECT_FALSE(ReverseLookup(::inet_addr("127.0.0.1")).empty());
}

}  // namespace
