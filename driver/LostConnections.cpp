/*
 * Maps an engine event and its socket error to one loss class, counts losses by class, and sums
 * them. ClassifyLoss picks the class, Add counts it under TLostConnections, and Total adds the
 * class counters.
 */
#include "driver/LostConnections.h"

#include "engine/DnTlsErrors.h"
#include "platform/WinSockErrors.h"

TLossClass ClassifyLoss(TLossEvent event, uint32_t errorCode, bool badHeader, bool replyTimedOut,
                        uint16_t httpStatus) {
  // The driver's own closes for a failure are checked first, in this order, because whatever event
  // ends such a channel afterwards is only that close; for example, a reset after a bad header
  // still counts as BadHeader.
  if (badHeader) return TLossClass::BadHeader;
  if (httpStatus != 0) return TLossClass::HttpStatus;
  if (replyTimedOut) return TLossClass::ReplyTimeout;
  // A TLS error code counts as a TLS failure on every event except Closed. On Closed, the switch
  // below returns None, so the driver's own finished close is never a loss.
  if (DnIsTlsError(errorCode) && event != TLossEvent::Closed) return TLossClass::TlsFailed;
  switch (event) {
    case TLossEvent::ConnectError:
      if (errorCode == platform::kWsaEconnrefused) return TLossClass::ConnectRefused;
      if (errorCode == platform::kWsaEtimedout) return TLossClass::ConnectTimedOut;
      if (errorCode == platform::kWsaEconnreset) return TLossClass::Reset;
      return TLossClass::Other;
    case TLossEvent::SocketError:
    case TLossEvent::CloseError:
      return errorCode == platform::kWsaEconnreset ? TLossClass::Reset : TLossClass::Other;
    case TLossEvent::PeerClosed:
      return TLossClass::ClosedByServer;
    case TLossEvent::Closed:
      return TLossClass::None;
  }
  return TLossClass::Other;
}

void TLostConnections::Add(TLossClass lossClass, uint32_t errorCode) {
  switch (lossClass) {
    case TLossClass::None: return;
    case TLossClass::ConnectRefused: ++ConnectRefused; return;
    case TLossClass::ConnectTimedOut: ++ConnectTimedOut; return;
    case TLossClass::Reset: ++Reset; return;
    case TLossClass::ClosedByServer: ++ClosedByServer; return;
    case TLossClass::BadHeader: ++BadHeader; return;
    case TLossClass::ReplyTimeout: ++ReplyTimeout; return;
    case TLossClass::BindFailed: ++BindFailed; return;
    case TLossClass::NoSocket: ++NoSocket; return;
    case TLossClass::TlsFailed: ++TlsFailed; return;
    case TLossClass::HttpStatus:
      ++HttpStatus;
      // HttpStatus and Other are also tallied by their code. The maps stay out of Total, whose two
      // class counters already include those losses.
      ++HttpStatusByCode[errorCode];
      return;
    case TLossClass::Other:
      ++Other;
      ++OtherByCode[errorCode];
      return;
  }
}

uint32_t TLostConnections::Total() const {
  return ConnectRefused + ConnectTimedOut + Reset + ClosedByServer + BadHeader + ReplyTimeout + BindFailed + NoSocket + HttpStatus + TlsFailed + Other;
}
