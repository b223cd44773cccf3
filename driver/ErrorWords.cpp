#include "driver/ErrorWords.h"

#include <cctype>

#include "engine/DnRtl.h"
#include "platform/Sockets.h"
#include "platform/WinSockErrors.h"

namespace {

struct TWords {
  uint32_t error;
  const char* words;
};

// The causes a user meets when a load test outgrows the machine or a port is taken; their
// platform texts are written for a different system ("Too many open sockets." is the
// descriptor limit here), so they get the words a Linux user knows.
constexpr TWords kWords[] = {
    {platform::kWsaEmfile, "too many open files"},
    {platform::kWsaEacces, "permission denied"},
    {platform::kWsaEaddrinuse, "address already in use"},
    {platform::kWsaEaddrnotavail, "address not available"},
    {platform::kWsaEconnrefused, "connection refused"},
    {platform::kWsaEnobufs, "no buffer space available"},
    {platform::kErrorNotEnoughMemory, "out of memory"},
};

// The failed call, as the engine names it in its details, in words.
std::string CallInWords(const std::string& details) {
  if (details.rfind("WSASocket", 0) == 0) return "cannot create a socket";
  if (details.rfind("Bind failed", 0) == 0) return "cannot bind a socket";
  if (details.rfind("Listen failed", 0) == 0) return "cannot listen";
  if (details.empty()) return "an engine call failed";
  return details + " failed";
}

}  // namespace

std::string ErrorWords(uint32_t error) {
  for (const TWords& w : kWords)
    if (w.error == error) return w.words;
  // The platform's sentence, made a clause: lower-case start, no full stop.
  std::string text = platform::ErrorMessageText(error);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ErrorWithNumber(uint32_t error) { return ErrorWords(error) + " (" + std::to_string(error) + ")"; }

std::string EngineFailureInWords(const EDnException& failure) {
  if (failure.ErrorSubCode == 0) return failure.Message;
  return CallInWords(failure.Details) + ": " + ErrorWithNumber(static_cast<uint32_t>(failure.ErrorSubCode));
}
