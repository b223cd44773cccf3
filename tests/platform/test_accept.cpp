/*
 * Accepting connections through the platform socket layer: an accept is posted on a listening
 * socket with a prepared socket and an overlapped record, and its outcome comes out as a packet on
 * the completion port the listener is associated with. The fixture creates the port, a listener
 * bound to a kernel-chosen loopback port and one fresh prepared socket. On tear-down it checks
 * that the open descriptor count is back where it started. The tests cover a pending accept, a
 * connection already waiting, a listener or prepared socket closed meanwhile, misuse, and binding
 * a port in use.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackSockets.h"
#include "platform/CompletionPort.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

using namespace platform;
using looptest::Dequeue;
using looptest::Dequeued;

namespace {

// Accept packets come out carrying the key given when the listener was associated with the port.
constexpr uintptr_t kListenKey = 0;  // the listener associates with key 0

// A listening socket of ours on 127.0.0.1, port chosen by the kernel, associated with a port.
class AcceptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The count is taken before anything is opened, so TearDown can catch a descriptor that any
    // test left open.
    descriptors_ = looptest::CountOpenDescriptors();
    port_ = CreateIoCompletionPort(kInvalidSocket, 0, 0, 1);
    ASSERT_NE(port_, 0u);
    listen_ = WSASocket();
    ASSERT_EQ(CreateIoCompletionPort(listen_, port_, kListenKey, 1), port_);
    ASSERT_EQ(SetReuseAddr(listen_, true), 0);
    ASSERT_EQ(bind(listen_, looptest::Loopback(0)), 0);
    ASSERT_EQ(listen(listen_, 16), 0);
    SocketAddress bound;
    ASSERT_EQ(getsockname(listen_, bound), 0);
    // Binding to port 0 let the kernel choose, and getsockname reads back the port that clients
    // connect to.
    listenPort_ = bound.Port();
    ASSERT_NE(listenPort_, 0);
    // The prepared socket is left unassociated because an accept into a socket already on a port
    // is refused with kWsaEinval.
    prepared_ = WSASocket();
  }
  void TearDown() override {
    closesocket(prepared_);
    closesocket(listen_);
    CloseCompletionPort(port_);
    EXPECT_EQ(looptest::CountOpenDescriptors(), descriptors_) << "a descriptor leaked";
  }

  int descriptors_ = 0;
  PortHandle port_ = 0;
  SocketHandle listen_ = kInvalidSocket;
  SocketHandle prepared_ = kInvalidSocket;
  uint16_t listenPort_ = 0;
  // The record identifies the accept: the dequeued packet hands back its address.
  Overlapped record_;
};

TEST_F(AcceptTest, AnAcceptCompletesThroughThePortAndTheConnectionCarriesBothAddresses) {
  // kSocketError with kErrorIoPending means no client was waiting, so the accept stays outstanding
  // until one connects.
  ASSERT_EQ(AcceptEx(listen_, prepared_, &record_), kSocketError);
  ASSERT_EQ(LastError(), kErrorIoPending);
  const int client = looptest::PlainConnect(listenPort_);
  ASSERT_GE(client, 0);

  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.overlapped, &record_);
  // An accept completes with 0 bytes: no data is received together with the connection.
  EXPECT_EQ(d.bytes, 0u);
  EXPECT_EQ(d.key, kListenKey);

  SocketAddress local, remote;
  // Both addresses are read from the prepared socket. The local port is the listener's, and the
  // remote port is the one the kernel gave the client.
  ASSERT_EQ(GetAcceptExSockaddrs(prepared_, local, remote), 0);
  EXPECT_EQ(local.Port(), listenPort_);
  EXPECT_EQ(remote.Port(), looptest::LocalPort(client));
  EXPECT_EQ(AddressWithPort(remote), "127.0.0.1:" + std::to_string(remote.Port()));

  // The prepared socket is now the connection: associate it and talk both ways.
  ASSERT_EQ(CreateIoCompletionPort(prepared_, port_, 77, 1), port_);
  Overlapped receive;
  uint8_t buf[8] = {};
  // The client sends before the receive is posted, so WSARecv may finish at once (rc 0) or pend.
  // Either way a packet with the 4 bytes follows on the port.
  ASSERT_EQ(::send(client, "ping", 4, 0), 4);
  const int rc = WSARecv(prepared_, buf, sizeof buf, &receive);
  if (rc != 0) {
    ASSERT_EQ(LastError(), kErrorIoPending);
  }
  const Dequeued r = Dequeue(port_);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.key, 77u);
  EXPECT_EQ(r.bytes, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ping");
  ::close(client);
}

TEST_F(AcceptTest, AConnectionAlreadyWaitingIsAcceptedAtOnceAndStillReportedAsAPacket) {
  const int client = looptest::PlainConnect(listenPort_);
  ASSERT_GE(client, 0);
  // With a client already queued, AcceptEx returns 0 at once, yet a packet is still delivered.
  // Callers therefore handle both outcomes through the port.
  ASSERT_EQ(AcceptEx(listen_, prepared_, &record_), 0);
  const Dequeued d = Dequeue(port_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.overlapped, &record_);
  SocketAddress local, remote;
  EXPECT_EQ(GetAcceptExSockaddrs(prepared_, local, remote), 0);
  ::close(client);
}

TEST_F(AcceptTest, ClosingTheListenerFailsTheOutstandingAcceptWith995) {
  ASSERT_EQ(AcceptEx(listen_, prepared_, &record_), kSocketError);
  // Shutdown on a listener may fail with kWsaEnotconn, which is allowed here; the close is what
  // ends the accept.
  ASSERT_EQ(shutdown(listen_, 2) == 0 || LastError() == kWsaEnotconn, true);
  ASSERT_EQ(closesocket(listen_), 0);
  const Dequeued d = Dequeue(port_);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.overlapped, &record_);
  // The close cancels the outstanding accept, and its packet reports kErrorOperationAborted (995).
  EXPECT_EQ(d.error, kErrorOperationAborted);
  SocketAddress local, remote;
  EXPECT_EQ(GetAcceptExSockaddrs(prepared_, local, remote), kSocketError) << "nothing was accepted";
  EXPECT_EQ(LastError(), kWsaEnotconn);
}

TEST_F(AcceptTest, AnAcceptIntoAPreparedSocketClosedMeanwhileFailsAndDropsTheConnection) {
  ASSERT_EQ(AcceptEx(listen_, prepared_, &record_), kSocketError);
  // The prepared socket is closed before the client connects. The packet then carries
  // kWsaEnotsock, and the connection, owned by nobody, is shut, so the client reads end of stream.
  ASSERT_EQ(closesocket(prepared_), 0);
  const int client = looptest::PlainConnect(listenPort_);
  ASSERT_GE(client, 0);
  const Dequeued d = Dequeue(port_);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.overlapped, &record_);
  EXPECT_EQ(d.error, kWsaEnotsock);
  // Nobody holds the connection: the client sees it closed.
  char byte;
  ASSERT_TRUE(looptest::WaitFor(client, POLLIN));
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
}

// None of these refused accepts queues a packet, which the final zero-wait dequeue confirms by
// timing out.
TEST_F(AcceptTest, MisusedAcceptsFailAtOnceWithoutAPacket) {
  ASSERT_EQ(AcceptEx(listen_, prepared_, &record_), kSocketError);
  Overlapped second;
  const SocketHandle other = WSASocket();
  // A second accept on the same listener while the first is still outstanding.
  EXPECT_EQ(AcceptEx(listen_, other, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEalready) << "one accept at a time";

  const SocketHandle associated = WSASocket();
  ASSERT_EQ(CreateIoCompletionPort(associated, port_, 1, 1), port_);
  EXPECT_EQ(AcceptEx(listen_, associated, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEinval) << "the prepared socket must be fresh";

  EXPECT_EQ(AcceptEx(other, associated, &second), kSocketError);
  EXPECT_EQ(LastError(), kWsaEinval) << "not a listening socket";
  EXPECT_EQ(AcceptEx(listen_, listen_, &second), kSocketError);

  EXPECT_EQ(Dequeue(port_, 0).error, kWaitTimeoutError);
  closesocket(other);
  closesocket(associated);
}

// A second socket bound to the listener's exact loopback port is refused with kWsaEaddrinuse
// (10048).
TEST_F(AcceptTest, BindingAPortInUseFailsWith10048) {
  const SocketHandle second = WSASocket();
  EXPECT_EQ(bind(second, looptest::Loopback(listenPort_)), kSocketError);
  EXPECT_EQ(LastError(), kWsaEaddrinuse);
  closesocket(second);
}

}  // namespace
