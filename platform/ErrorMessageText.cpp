// Message texts for the error numbers the platform reports. The socket family and the few
// system numbers the engine sees have fixed texts; anything else that came from errno
// (10000 + errno) falls back to the C library's text for that errno.
#include <cstring>
#include <string>

#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

namespace platform {

namespace {
// Pairs one error number with its fixed message; kErrorTexts is made of these and is searched by
// exact number only.
struct ErrorText {
  uint32_t error;
  const char* text;
};

// Searched from front to back with the first equal number winning, so the order of entries matters
// only if a number were listed twice. Every text ends with a period, and the errno fallback in
// ErrorMessageText adds one to match.
constexpr ErrorText kErrorTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory is available to complete the operation."},
    {kErrorNetnameDeleted, "The network connection is no longer available."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kWaitTimeoutError, "The wait operation timed out."},
    {kErrorOperationAborted, "The I/O operation was aborted because the socket was closed."},
    {kErrorIoPending, "Overlapped I/O operation is in progress."},
    {kWsaEintr, "A blocking operation was interrupted."},
    {kWsaEbadf, "The file handle supplied is not valid."},
    {kWsaEacces, "Access to the socket was denied."},
    {kWsaEfault, "An invalid pointer address was passed to a socket call."},
    {kWsaEinval, "An invalid argument was supplied."},
    {kWsaEmfile, "Too many open sockets."},
    {kWsaEwouldblock, "The socket operation could not be completed without blocking."},
    {kWsaEinprogress, "An operation is now in progress."},
    {kWsaEalready, "An operation is already in progress on this socket."},
    {kWsaEnotsock, "The handle does not refer to an open socket."},
    {kWsaEdestaddrreq, "A destination address is required."},
    {kWsaEmsgsize, "The message is larger than the buffer or the protocol allows."},
    {10041, "The protocol is of the wrong type for the socket."},
    {10042, "An unknown or unsupported option was given."},
    {kWsaEprotonosupport, "The protocol is not supported."},
    {10044, "The socket type is not supported in this address family."},
    {kWsaEopnotsupp, "The operation is not supported on this socket."},
    {10046, "The protocol family is not supported."},
    {kWsaEafnosupport, "The address family is not supported by the protocol."},
    {kWsaEaddrinuse, "The address is already in use."},
    {kWsaEaddrnotavail, "The requested address is not valid in its context."},
    {kWsaEnetdown, "The network is down."},
    {kWsaEnetunreach, "The network is unreachable."},
    {kWsaEnetreset, "The connection was broken by a network reset."},
    {kWsaEconnaborted, "The connection was aborted by the local host."},
    {kWsaEconnreset, "The connection was reset by the remote host."},
    {kWsaEnobufs, "No buffer space is available for the socket operation."},
    {kWsaEisconn, "The socket is already connected."},
    {kWsaEnotconn, "The socket is not connected."},
    {kWsaEshutdown, "Cannot send after the socket has been shut down."},
    {10059, "Too many references to a kernel object."},
    {kWsaEtimedout, "The connection attempt timed out."},
    {kWsaEconnrefused, "The connection was refused by the remote host."},
    {10062, "Too many levels of symbolic links."},
    {10063, "A name is too long."},
    {kWsaEhostdown, "The remote host is down."},
    {kWsaEhostunreach, "The remote host is unreachable."},
};
}  // namespace

// Gets its text in three steps: an exact match in kErrorTexts, then the C library's text when the
// number lies in the errno-derived range, then a generic message that carries the number. For
// example, 20000 is outside that range, so unless the table lists it the result is "Unknown error
// 20000.".
std::string ErrorMessageText(uint32_t error) {
  for (const ErrorText& entry : kErrorTexts)
    if (entry.error == error) return entry.text;
  // Only 10001 through 14095 are taken as 10000 plus an errno, which maps back to errno 1 through
  // 4095. 10000 itself (errno 0) and anything larger fall through to the generic text.
  if (error > 10000 && error < 10000 + 4096) {
    // Used only if strerror_r chooses to write its text here; 256 bytes is enough room for a
    // message.
    char buf[256];
    // The GNU variant returns the text, which may or may not live in buf.
    const char* text = strerror_r(static_cast<int>(error - 10000), buf, sizeof buf);
    // A null or empty text is treated as no text at all and falls through to the generic message
    // rather than yielding a lone period.
    if (text != nullptr && *text != '\0') return std::string(text) + ".";
  }
  // Reached for any number the table lacks and the C library could not describe.
  return "Unknown error " + std::to_string(error) + ".";
}

}  // namespace platform
