// The socket calls with IPv6 addresses: a listener on ::1 accepts a connect made to it, and
// both ends report IPv6 addresses.
#include <gtest/gtest.h>

#include "LoopbackSockets.h"
#include "platform/CompletionPort.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"
#include "support/Ipv6Loopback.h"

using namespace platform;

namespace {

TEST(Ipv6Sockets, AConnectToAListenerOnIpv6LoopbackIsAcceptedWithBothAddresses) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  // With no socket and no existing port, the call creates a new port. The later call with the
  // listener associates it and returns that same port.
  const PortHandle port = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
  ASSERT_NE(port, 0u);
  SocketAddress where;
  ASSERT_TRUE(ParseNumericAddress("::1", where));
  const SocketHandle listener = WSASocket(AF_INET6);
  ASSERT_NE(listener, kInvalidSocket);
  ASSERT_EQ(CreateIoCompletionPort(listener, port, 0, 1), port);
  // The address carries no port yet, so the kernel chooses one; getsockname reads it back.
  ASSERT_EQ(bind(listener, where), 0) << LastError();
  ASSERT_EQ(listen(listener, 4), 0);
  SocketAddress bound;
  ASSERT_EQ(getsockname(listener, bound), 0);
  ASSERT_TRUE(bound.IsV6());
  ASSERT_NE(bound.Port(), 0);

  const SocketHandle prepared = WSASocket(AF_INET6);
  Overlapped record;
  // The accept is posted before the connect, and its completion arrives on the port carrying
  // &record.
  const int accept = AcceptEx(listener, prepared, &record);
  ASSERT_TRUE(accept == 0 || LastError() == kErrorIoPending) << LastError();
  const SocketHandle client = WSASocket(AF_INET6);
  where.SetPort(bound.Port());
  const int connect = WSAConnect(client, where);
  ASSERT_TRUE(connect == 0 || LastError() == kWsaEwouldblock) << LastError();

  const looptest::Dequeued d = looptest::Dequeue(port);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.overlapped, &record);
  SocketAddress local, remote, clientSide;
  ASSERT_EQ(GetAcceptExSockaddrs(prepared, local, remote), 0);
  EXPECT_EQ(AddressWithPort(local), "[::1]:" + std::to_string(bound.Port()));
  EXPECT_EQ(AddressText(remote), "::1");
  ASSERT_EQ(getsockname(client, clientSide), 0);
  // The peer address the accept reports must match the client's own local address, port included.
  EXPECT_EQ(remote, clientSide) << "the accepted peer is the connecting socket";

  for (SocketHandle s : {client, prepared, listener}) closesocket(s);
  CloseCompletionPort(port);
}

TEST(Ipv6Sockets, ASocketOfAnUnknownFamilyIsRefused) {
  // Only the address families this socket layer supports are accepted; AF_UNIX fails with
  // kWsaEafnosupport.
  EXPECT_EQ(WSASocket(AF_UNIX), kInvalidSocket);
  EXPECT_EQ(LastError(), kWsaEafnosupport);
}

}  // namespace
