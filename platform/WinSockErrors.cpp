#include "platform/WinSockErrors.h"

#include <cerrno>

namespace platform {

namespace {
// Numbers of the socket error family that the engine never names but that errno can reach.
constexpr uint32_t kWsaEprototype = 10041;
constexpr uint32_t kWsaEnoprotoopt = 10042;
constexpr uint32_t kWsaEsocktnosupport = 10044;
constexpr uint32_t kWsaEpfnosupport = 10046;
constexpr uint32_t kWsaEtoomanyrefs = 10059;
constexpr uint32_t kWsaEloop = 10062;
constexpr uint32_t kWsaEnametoolong = 10063;

thread_local uint32_t tLastError = kErrorSuccess;
}  // namespace

uint32_t TranslateErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case EINTR: return kWsaEintr;
    // A descriptor that is not (or no longer) ours is reported like a handle that is not a socket.
    case EBADF:
    case ENOTSOCK: return kWsaEnotsock;
    case EPERM:
    case EACCES: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE:
    case ENFILE: return kWsaEmfile;
    case ENOMEM:
    case ENOBUFS: return kWsaEnobufs;
    case EAGAIN: return kWsaEwouldblock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return kWsaEwouldblock;
#endif
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return kWsaEpfnosupport;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    // A send into a connection the peer has torn down; a send after our own shutdown is told
    // apart by the send path, which reports 10058 instead.
    case EPIPE:
    case ECONNRESET: return kWsaEconnreset;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETOOMANYREFS: return kWsaEtoomanyrefs;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ELOOP: return kWsaEloop;
    case ENAMETOOLONG: return kWsaEnametoolong;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    default: return 10000u + static_cast<uint32_t>(err);
  }
}

uint32_t LastError() { return tLastError; }

void SetLastError(uint32_t error) { tLastError = error; }

}  // namespace platform
