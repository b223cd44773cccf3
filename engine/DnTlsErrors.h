// The error numbers a failed TLS handshake or record is reported with, in the numbering of
// the security package of the system the engine was designed for, so they sit beside the
// socket errors in the same counts without clashing with any of them.
#pragma once
#include <cstdint>

inline constexpr uint32_t kDnTlsWrongName = 0x80090322;         // the certificate is not for this name
inline constexpr uint32_t kDnTlsUnknownCa = 0x80090325;         // no trusted authority signed the certificate
inline constexpr uint32_t kDnTlsProtocolMismatch = 0x80090326;  // the peer speaks no TLS we accept
inline constexpr uint32_t kDnTlsClosedInHandshake = 0x80090317; // the peer closed before the handshake ended
inline constexpr uint32_t kDnTlsCertExpired = 0x80090328;       // the certificate is out of its dates
inline constexpr uint32_t kDnTlsFailed = 0x80090304;            // any other failure of the TLS layer

// True for the numbers above.
inline bool DnIsTlsError(uint32_t error) {
  return error == kDnTlsWrongName || error == kDnTlsUnknownCa || error == kDnTlsProtocolMismatch ||
         error == kDnTlsClosedInHandshake || error == kDnTlsCertExpired || error == kDnTlsFailed;
}

// The cause in a few lower-case words ("unknown CA"); empty for another number.
const char* DnTlsErrorWords(uint32_t error);
