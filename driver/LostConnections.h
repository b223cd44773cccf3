// Why clients were lost: each client whose record goes away because of the server or the
// network is counted once, by the first cause the engine reported for it, in the classes a
// user of other load tools knows (connect refused, connect timed out, reset, closed by the
// server, a TLS handshake that failed, a head too long or never ended or no HTTP status line, a status other than 2xx by
// its code, a source address that could not be bound, no socket to be had, any other socket
// error by its number). A client the driver closes itself because its dialogue is over is not
// a loss.
#pragma once
#include <cstdint>
#include <map>

// The engine event that took a client's record away.
enum class TLossEvent {
  ConnectError,  // the connecter's OnError
  SocketError,   // a read or write failed (OnError, OnTcpError)
  PeerClosed,    // the server closed the connection under a read (OnClientClose, OnTcpClientClose)
  CloseError,    // a close of the driver's failed (OnCloseError)
  Closed,        // a close of the driver's finished (OnClose)
};

enum class TLossClass {
  None,
  ConnectRefused,
  ConnectTimedOut,
  Reset,
  ClosedByServer,
  BadHeader,
  ReplyTimeout,
  BindFailed,  // the driver's own bind to a source address; no engine event makes it
  NoSocket,    // no socket could be made or registered for the client; no engine event makes it
  HttpStatus,  // the server answered with a status other than 2xx
  TlsFailed,   // the TLS handshake (or a record after it) failed
  Other
};

// The class of a loss. badHeader: the client's last response head was too long or never
// ended and the driver closed it for that; whatever ends the channel afterwards is that
// close, so the loss is counted as a bad header. replyTimedOut: likewise for a client closed
// because no reply began within the reply time-out; httpStatus (non-zero): likewise for a
// client closed because the server answered with that status.
TLossClass ClassifyLoss(TLossEvent event, uint32_t errorCode, bool badHeader, bool replyTimedOut = false,
                        uint16_t httpStatus = 0);

// The counts; 32-bit and wrapping like the other statistics; guarded by ClientLock.
struct TLostConnections {
  uint32_t ConnectRefused = 0;   // 10061
  uint32_t ConnectTimedOut = 0;  // 10060 on a connect
  uint32_t Reset = 0;            // 10054 on a read, a write or a close
  uint32_t ClosedByServer = 0;   // the server closed before a whole response had come
  uint32_t BadHeader = 0;        // a response head too long, or a body too large to wait for
  uint32_t ReplyTimeout = 0;     // no reply began within the reply time-out
  uint32_t BindFailed = 0;       // the socket could not be bound to its source address
  uint32_t NoSocket = 0;         // no socket could be made or registered (descriptors ran out)
  uint32_t HttpStatus = 0;       // answered with a status other than 2xx, also by code below
  std::map<uint32_t, uint32_t> HttpStatusByCode;
  uint32_t TlsFailed = 0;        // the TLS handshake failed (unknown CA, wrong name, no TLS, closed in it)
  uint32_t Other = 0;            // any other error, also counted by its number below
  std::map<uint32_t, uint32_t> OtherByCode;

  // Counts one loss; errorCode is the socket error, or the status code for HttpStatus.
  void Add(TLossClass lossClass, uint32_t errorCode);
  uint32_t Total() const;
};
