/*
 * Parses the publish URL into host, port and path, and fills in the publish body template. A host
 * name is only checked for form here, not resolved.
 */
#include "driver/PublishSettings.h"

#include <charconv>

#include "driver/ServerAddresses.h"
#include "platform/Sockets.h"

std::optional<std::string> ReadPublishUrl(const std::string& text, TPublishSettings& settings) {
  const std::string why =
      "expected http://HOST:PORT/PATH with HOST an IPv4 address, an IPv6 address in brackets or a host name, e.g. "
      "http://127.0.0.1:8080/publish or http://[::1]:8080/publish";
  constexpr std::string_view kScheme = "http://";
  if (text.compare(0, kScheme.size(), kScheme) != 0) return why;
  const std::string rest = text.substr(kScheme.size());
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (path.find_first_of(" \t\r\n") != std::string::npos) return why;
  // An IPv6 address is in brackets, so its colons are not taken for the port's.
  size_t hostEnd = authority.find(':');
  // For "[::1]:8080", hostEnd lands on the ':' after the ']'. For "[::1]" it becomes npos, so the
  // port stays 80. Any other character after the ']' is refused.
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    if (hostEnd == std::string::npos) return why;
    ++hostEnd;
    if (hostEnd < authority.size() && authority[hostEnd] != ':') return why;
    if (hostEnd == authority.size()) hostEnd = std::string::npos;
  }
  const size_t colon = hostEnd;
  const std::string host = authority.substr(0, colon);
  uint32_t port = 80;
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars must consume every digit and give a value in 1..65535. A sign, a blank or
    // trailing text fails.
    if (digits.empty() || read.ec != std::errc() || read.ptr != digits.data() + digits.size() || port == 0 ||
        port > 65535)
      return why;
  }
  // Here a bare IPv6 address cannot occur: its first colon was taken for the port's.
  platform::SocketAddress numeric;
  if (!platform::ParseNumericAddress(host, numeric) && !IsHostName(host)) return why;
  settings.Host = host;
  settings.Port = static_cast<uint16_t>(port);
  settings.Path = path;
  return std::nullopt;
}

std::string FillPublishBody(const std::string& bodyTemplate, const std::string& id, uint32_t seq, int64_t nowMs) {
  std::string out;
  for (size_t i = 0; i < bodyTemplate.size();) {
    const auto take = [&](std::string_view name, const std::string& value) {
      if (bodyTemplate.compare(i, name.size(), name) != 0) return false;
      out += value;
      i += name.size();
      return true;
    };
    // Each placeholder is tried at every position in turn. An unknown one such as "{x}" is copied
    // one character at a time, and filled-in values are not scanned again.
    if (take("{id}", id) || take("{seq}", std::to_string(seq)) || take("{now_ms}", std::to_string(nowMs))) continue;
    out += bodyTemplate[i++];
  }
  return out;
}
