// Overlapped TCP sockets of either address family. Handles are tagged with a generation, so a handle whose
// socket was closed (and whose number the kernel reused) fails with 10038 "not a socket"
// and never reaches another connection.
//
// Overlapped send/receive: the operation is tried at once on the calling thread; if the
// kernel would block, the socket waits in epoll and the port's dequeuing thread finishes it.
// Either way the result arrives as a packet through the socket's port, never as the call's
// return. At most one send and one receive may be outstanding per socket.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/SocketAddress.h"

namespace platform {

using SocketHandle = uint64_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
inline constexpr int kSocketError = -1;

// Embedded first in every record whose address travels through a port. The platform keeps
// its own bookkeeping here while the operation is outstanding; zero it before each issue.
struct Overlapped {
  uintptr_t internal = 0;
  uintptr_t internalHigh = 0;
  uint32_t offset = 0;
  uint32_t offsetHigh = 0;
  uintptr_t hEvent = 0;
};

// A new non-blocking TCP socket of the family (AF_INET or AF_INET6); kInvalidSocket on
// failure (LastError set).
SocketHandle WSASocket(int family = AF_INET);
// Closes the socket. Outstanding operations complete through the port with failure
// (LastError 995). Stale or invalid handles: kSocketError, LastError 10038.
int closesocket(SocketHandle s);
// how: 0 receive, 1 send, 2 both.
int shutdown(SocketHandle s, int how);

// Start an overlapped send/receive of one buffer. Returns 0 when the operation completed at
// once, or kSocketError with LastError 997 when it is pending; in both cases exactly one
// packet follows through the port. Any other LastError means it failed at once and no packet
// follows. A receive of 0 bytes at completion means the peer closed.
int WSASend(SocketHandle s, const uint8_t* buf, uint32_t len, Overlapped* overlapped);
int WSARecv(SocketHandle s, uint8_t* buf, uint32_t len, Overlapped* overlapped);

// Where a receive takes its buffer once it has something to receive. A receive that has to
// wait holds no buffer, so thousands of connections waiting for a reply hold no receive
// memory. Both calls come under the socket's lock, on the thread that performs the receive
// (the issuer at once, or the dequeuer when the socket is readable).
struct ReceiveBufferSource {
  virtual uint8_t* TakeReceiveBuffer(uint32_t length) = 0;  // length bytes to receive into
  virtual void ReturnReceiveBuffer() = 0;                   // it was not needed after all

protected:
  ~ReceiveBufferSource() = default;
};
// WSARecv whose buffer comes from source, only when there are bytes (or an end) to receive.
int WSARecvLate(SocketHandle s, uint32_t len, Overlapped* overlapped, ReceiveBufferSource* source);

// One non-blocking send outside the overlapped operations, for a few bytes that go only if
// the socket takes them now (a TLS close alert before a graceful close): the bytes sent, or
// kSocketError when none could go or a send is outstanding (its bytes must not be overtaken).
int SendAtOnce(SocketHandle s, const uint8_t* buf, uint32_t len);

int SetNoDelay(SocketHandle s, bool on);
int SetReuseAddr(SocketHandle s, bool on);
// Several listening sockets on one address and port, across processes of the same user.
int SetReusePort(SocketHandle s, bool on);
// An IPv6 socket for IPv6 only, not IPv4 as mapped addresses too.
int SetV6Only(SocketHandle s, bool on);

// The kernel descriptor behind a handle, or -1 for a stale handle (tests and diagnostics).
int NativeDescriptor(SocketHandle s);

// Dotted text to a network-order address without name resolution; INADDR_NONE when invalid.
uint32_t inet_addr(const std::string& dotted);
// Network-order address to dotted text.
std::string inet_ntoa(uint32_t networkOrderAddress);
// Address text to a socket address with port 0, without name resolution: IPv4 as inet_addr
// reads it, IPv6 as the standard text, bare or in brackets ("::1", "[::1]"). False for
// anything else, names included.
bool ParseNumericAddress(const std::string& text, SocketAddress& out);
// The address alone: dotted IPv4, or IPv6 in its shortest standard text without brackets.
std::string AddressText(const SocketAddress& address);
// The address and its port as reports and logs show it: 127.0.0.1:8080, [::1]:8080.
std::string AddressWithPort(const SocketAddress& address);
// The host of a URL or Host header: an IPv6 address text in brackets, anything else as it is.
std::string UrlHost(const std::string& host);
// Host name from a reverse lookup of an address; empty when it fails.
std::string ReverseLookup(const SocketAddress& address);
std::string ReverseLookup(uint32_t networkOrderAddress);

// --- Outbound connect -------------------------------------------------------------------

// Starts a non-blocking connect. 0 when connected at once; kSocketError with LastError 10035
// when it is in progress; otherwise the error.
int WSAConnect(SocketHandle s, const SocketAddress& address);

// Connect events: one per pending connect, polled without waiting. Handles are tagged like
// socket handles; an event never polls a descriptor that now belongs to another connection.
using WsaEvent = uint64_t;
inline constexpr WsaEvent kInvalidEvent = 0;
inline constexpr uint32_t kFdConnect = 0x10;
inline constexpr uint32_t kWsaWaitEvent0 = 0;
inline constexpr uint32_t kWsaWaitTimeout = 258;
inline constexpr uint32_t kWsaWaitFailed = 0xFFFFFFFF;

struct NetworkEvents {
  uint32_t events = 0;        // kFdConnect when the connect has ended
  uint32_t connectError = 0;  // its result: 0 connected, else 10061, 10060, ...
};

WsaEvent WSACreateEvent();
bool WSACloseEvent(WsaEvent e);
// Ties the event to the socket for the given events (kFdConnect), or unties it (0). The
// socket is non-blocking either way.
int WSAEventSelect(SocketHandle s, WsaEvent e, uint32_t networkEvents);
// Index (kWsaWaitEvent0 + i) of the first of count events whose socket has something to
// report, kWsaWaitTimeout when none has within timeoutMs (0 = just poll), kWsaWaitFailed
// with LastError for bad arguments. count is at most 64.
uint32_t WSAWaitForMultipleEvents(uint32_t count, const WsaEvent* events, bool waitAll, uint32_t timeoutMs);
// Reads and clears what the event saw on the socket: the connect's final error (SO_ERROR
// translated). kSocketError with LastError for a stale socket or event.
int WSAEnumNetworkEvents(SocketHandle s, WsaEvent e, NetworkEvents& out);

// --- Listening and accept ---------------------------------------------------------------

int bind(SocketHandle s, const SocketAddress& address);
int listen(SocketHandle s, int backlog);
// The local address of a bound socket (for port 0).
int getsockname(SocketHandle s, SocketAddress& address);

// Starts one overlapped accept on a listening socket associated with a port, into a socket
// prepared with WSASocket. Same return convention as WSARecv; the packet's bytes are 0.
// After a successful packet the prepared socket is the accepted connection (not yet
// associated with any port) and GetAcceptExSockaddrs gives its two addresses.
int AcceptEx(SocketHandle listenSocket, SocketHandle acceptSocket, Overlapped* overlapped);
int GetAcceptExSockaddrs(SocketHandle acceptSocket, SocketAddress& local, SocketAddress& remote);

// The platform's message text for an error number.
std::string ErrorMessageText(uint32_t error);

}  // namespace platform
