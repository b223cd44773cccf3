// Source addresses: each new client, the first ones and every replacement alike, binds its
// socket to the next address of the list before its connect, so the connections spread over
// the (source, destination) pairs and each pair's ephemeral ports last that much longer.

#include "driver/LoadDriver.h"

#include <mutex>

#include "driver/ErrorWords.h"
#include "engine/DnTcpChannel.h"
#include "platform/WinSockErrors.h"

bool TLoadDriver::BindToNextSource(IDnChannel* channel) {
  TDnTcpChannel* object = TDnTcpChannel::FromInterface(channel);
  // The start made sure every family the server addresses use has a source.
  const size_t family = object && object->RemoteAddress().IsV6() ? 1 : 0;
  const std::vector<platform::SocketAddress>& list = state_.SourceList[family];
  platform::SocketAddress source;  // port 0: the kernel picks
  if (!list.empty()) source = list[sourceCursor_[family]++ % list.size()];
  ++sourceCounter_;
  uint32_t error = list.empty() ? platform::kWsaEafnosupport : platform::kWsaEnotsock;
  if (object && !list.empty()) {
    if (platform::bind(object->Socket(), source) == 0) return true;
    error = platform::LastError();
  }
  {
    std::unique_lock<TClientLock> write(state_.ClientLock);
    counters_.Lost.Add(TLossClass::BindFailed, error);
  }
  // Said once: the same cause usually fails every client of the run, and a line per client
  // would bury everything else.
  if (!bindFailureSaid_) {
    bindFailureSaid_ = true;
    std::string words = "cannot bind a client to source address " + platform::AddressText(source) + ": " +
                        ErrorWithNumber(error);
    if (error == platform::kWsaEaddrnotavail) words += "; the address is not on this machine";
    if (error == platform::kWsaEaddrinuse) words += "; its ports are used up, more source addresses spread the load";
    words += " (clients counted as bind failed)";
    DnLogQuietly(&Logger, llMandatory, words);
    if (hooks_.Notice) hooks_.Notice(words);
  }
  return false;
}
