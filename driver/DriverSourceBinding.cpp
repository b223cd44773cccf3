// Source addresses: each new client, the first ones and every replacement alike, binds its
// socket to the next address of the list before its connect, so the connections spread over
// the (source, destination) pairs and each pair's ephemeral ports last that much longer.

#include "driver/LoadDriver.h"

#include <mutex>

#include "driver/ErrorWords.h"
#include "engine/DnTcpChannel.h"
#include "platform/WinSockErrors.h"

bool TLoadDriver::BindToNextSource(IDnChannel* channel) {
  const uint32_t source = state_.SourceList[sourceCounter_ % state_.SourceList.size()];
  ++sourceCounter_;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = source;
  local.sin_port = 0;  // the kernel picks the port
  TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel);
  uint32_t error = platform::kWsaEnotsock;
  if (object && platform::bind(object->Socket(), local) == 0) return true;
  if (object) error = platform::LastError();
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.Lost.Add(TLossClass::BindFailed, error);
  }
  // Said once: the same cause usually fails every client of the run, and a line per client
  // would bury everything else.
  if (!bindFailureSaid_) {
    bindFailureSaid_ = true;
    std::string words = "cannot bind a client to source address " + platform::inet_ntoa(source) + ": " +
                        ErrorWithNumber(error);
    if (error == platform::kWsaEaddrnotavail) words += "; the address is not on this machine";
    if (error == platform::kWsaEaddrinuse) words += "; its ports are used up, more source addresses spread the load";
    words += " (clients counted as bind failed)";
    DnLogQuietly(&Logger, llMandatory, words);
    if (hooks_.Notice) hooks_.Notice(words);
  }
  return false;
}
