/*
 * Finds the account and host names from libc lookups, returning an empty string on any failure.
 * HostName and NisDomainName read a zeroed fixed buffer, cut it at the first zero byte and treat
 * "(none)" as unset. DnsDomainName builds on HostName and asks getaddrinfo only when the host name
 * has no dot.
 */
#include "platform/HostIdentity.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// The kernel's answer for an unset host or NIS domain name.
bool IsUnset(const std::string& name) { return name.empty() || name == "(none)"; }

// Bounded by size, so it never reads past the buffer even when no zero byte is found.
std::string UpToZero(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  return std::string(text, n);
}

std::string AfterFirstDot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string LoginName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so a fixed size is used instead.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A user with no entry gives a zero return with found left null, so both are checked.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
    return {};
  return found->pw_name;
}

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer is passed, so the last byte stays zero even if a truncated name
  // is not terminated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  std::string text = UpToZero(name, sizeof name);
  return IsUnset(text) ? std::string() : text;
}

std::string DnsDomainName() {
  const std::string host = HostName();
  if (host.empty()) return {};
  std::string domain = AfterFirstDot(host);
  if (!domain.empty()) return domain;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
  // For example, "box" resolving to the canonical name "box.lan" gives "lan"; a canonical name
  // without a dot gives an empty result.
  if (result->ai_canonname) domain = AfterFirstDot(result->ai_canonname);
  freeaddrinfo(result);
  return domain;
}

std::string NisDomainName() {
  char name[256] = {};
  if (getdomainname(name, sizeof name - 1) != 0) return {};
  std::string text = UpToZero(name, sizeof name);
  return IsUnset(text) ? std::string() : text;
}

}  // namespace platform
