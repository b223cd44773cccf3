// Error numbers the engine reports, in the numbering of the socket API it was designed for,
// and the translation from errno.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNetnameDeleted = 64;      // connection gone under a pending operation
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorOperationAborted = 995;   // operation cancelled by a close
inline constexpr uint32_t kErrorIoPending = 997;          // started; completes through the port
inline constexpr uint32_t kWaitTimeoutError = 258;        // a timed dequeue found nothing
inline constexpr uint32_t kWsaEintr = 10004;
inline constexpr uint32_t kWsaEbadf = 10009;
inline constexpr uint32_t kWsaEacces = 10013;
inline constexpr uint32_t kWsaEfault = 10014;
inline constexpr uint32_t kWsaEinval = 10022;
inline constexpr uint32_t kWsaEmfile = 10024;
inline constexpr uint32_t kWsaEwouldblock = 10035;
inline constexpr uint32_t kWsaEinprogress = 10036;
inline constexpr uint32_t kWsaEalready = 10037;
inline constexpr uint32_t kWsaEnotsock = 10038;
inline constexpr uint32_t kWsaEdestaddrreq = 10039;
inline constexpr uint32_t kWsaEmsgsize = 10040;
inline constexpr uint32_t kWsaEprotonosupport = 10043;
inline constexpr uint32_t kWsaEopnotsupp = 10045;
inline constexpr uint32_t kWsaEafnosupport = 10047;
inline constexpr uint32_t kWsaEaddrinuse = 10048;
inline constexpr uint32_t kWsaEaddrnotavail = 10049;
inline constexpr uint32_t kWsaEnetdown = 10050;
inline constexpr uint32_t kWsaEnetunreach = 10051;
inline constexpr uint32_t kWsaEnetreset = 10052;
inline constexpr uint32_t kWsaEconnaborted = 10053;
inline constexpr uint32_t kWsaEconnreset = 10054;
inline constexpr uint32_t kWsaEnobufs = 10055;
inline constexpr uint32_t kWsaEisconn = 10056;
inline constexpr uint32_t kWsaEnotconn = 10057;
inline constexpr uint32_t kWsaEshutdown = 10058;
inline constexpr uint32_t kWsaEtimedout = 10060;
inline constexpr uint32_t kWsaEconnrefused = 10061;
inline constexpr uint32_t kWsaEhostdown = 10064;
inline constexpr uint32_t kWsaEhostunreach = 10065;

// errno → the numbers above (unknown values map to 10000 + errno, never to 0).
uint32_t TranslateErrno(int err);

// The calling thread's last error, as GetLastError/WSAGetLastError report it.
uint32_t LastError();
void SetLastError(uint32_t error);

}  // namespace platform
