#include "sim/ListenFailureText.h"

#include "driver/ErrorWords.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

std::string ListenFailureText(const std::string& address, uint16_t port, uint32_t error) {
  std::string text =
      "cannot listen on " + platform::UrlHost(address) + ":" + std::to_string(port) + ": " + ErrorWithNumber(error);
  // The default port is one of these, so a first run without root meets this at once.
  if (error == platform::kWsaEacces && port > 0 && port < 1024)
    text += "; ports below 1024 need root, --port 0 picks a free one";
  if (error == platform::kWsaEaddrinuse) text += "; another program listens there, --port 0 picks a free one";
  return text;
}
