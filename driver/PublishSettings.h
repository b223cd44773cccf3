// What the run publishes itself, so that publish -> arrival can be timed against a server
// that does not stamp its infos: an HTTP request to the server's publish URL, repeated on a
// schedule, each carrying an info whose id the arrivals are matched by.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct TPublishSettings {
  bool On = false;
  std::string Host;  // as typed: an IPv4 address, an IPv6 address in brackets, or a name
  uint16_t Port = 80;
  std::string Path = "/";
  std::string Method = "POST";
  // {id}, {seq} and {now_ms} are filled in; the default suits the simulated server.
  // The item is quoted: blanks separate the items of a comma list.
  std::string BodyTemplate = "\"Info=Published by loadwright {seq}\",ID={id}";
  std::chrono::milliseconds Every{2000};
  uint32_t Count = 1;
  // Since Start; none: once the target number of clients is established.
  std::optional<std::chrono::milliseconds> After;
};

// Reads "http://HOST:PORT/PATH" (HOST an IPv4 address, [IPv6] or a host name, which is
// resolved when the run starts; PORT 80 when left out; PATH "/" when left out) into settings;
// the reason when text is not that.
std::optional<std::string> ReadPublishUrl(const std::string& text, TPublishSettings& settings);

// The template with {id}, {seq} and {now_ms} filled in.
std::string FillPublishBody(const std::string& bodyTemplate, const std::string& id, uint32_t seq, int64_t nowMs);
