/*
 * Checks command-line texts one at a time, each returning the reason for refusal or nullopt, with
 * no state kept between calls. The port and count checks share IntegerProblem, which turns the
 * integer reader's exception into a message before their range tests. The chart check puts a name
 * test in front of the report-file check, which touches the file system.
 */
#include "app/options/SettingChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "driver/CommaList.h"
#include "driver/DriverErrors.h"
#include "driver/IntegerText.h"
#include "driver/ServerAddresses.h"
#include "driver/SourceAddresses.h"
#include "platform/Sockets.h"

namespace {
// The integer of text, or the conversion's message.
std::optional<std::string> IntegerProblem(const std::string& text, int32_t& value) {
  // IntegerValue reports bad text by throwing TConvertError; catching it here lets every check
  // return a message instead of throwing.
  try {
    value = IntegerValue(text);
    return std::nullopt;
  } catch (const TConvertError& e) {
    return std::string(e.what());
  }
}
}  // namespace

std::optional<std::string> AddressListProblem(const std::string& text) {
  const TTextList items = ParseCommaList(text);
  if (items.empty()) return "expected at least one address or host name";
  for (const std::string& item : items) {
    // An empty entry gets its own message rather than the address-or-name one.
    if (item.empty()) return "an empty address in the list";
    // Names are only checked for their form here; they are resolved when the run starts.
    platform::SocketAddress address;
    if (!platform::ParseNumericAddress(item, address) && !IsHostName(item))
      return "'" + item + "' is not an IPv4 or IPv6 address or a host name";
  }
  return std::nullopt;
}

std::optional<std::string> SourceListProblem(const std::string& text) {
  const TSourceAddressList list = ParseSourceAddresses(text);
  if (!list.Problem.empty()) return list.Problem;
  // A list can parse with no problem yet name no address, and that is refused too.
  if (list.Addresses.empty()) return "expected at least one IPv4 or IPv6 address or range";
  return std::nullopt;
}

std::optional<std::string> PortProblem(const std::string& text) {
  int32_t port = 0;
  if (auto problem = IntegerProblem(text, port)) return problem;
  if (port < 1 || port > 65535) return "expected a port from 1 to 65535";
  return std::nullopt;
}

std::optional<std::string> ConnectionCountProblem(const std::string& text) {
  int32_t count = 0;
  if (auto problem = IntegerProblem(text, count)) return problem;
  if (count < 1) return "expected at least one client";
  return std::nullopt;
}

std::optional<std::string> LoginLinkProblem(const std::string& text) {
  if (text.empty() || text[0] != '/') return "expected a path starting with /";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes up to 32 cover space and the control characters, and 127 is DEL; bytes from 128 up
    // pass.
    if (c <= 32 || c == 127) return "a path has no blank or control character";
  }
  return std::nullopt;
}

std::optional<std::string> ReportFileProblem(const std::string& path) {
  if (path.empty()) return "expected a file name";
  struct stat info {};
  const bool existed = ::stat(path.c_str(), &info) == 0;
  if (existed && S_ISDIR(info.st_mode)) return "is a directory";
  // Without O_TRUNC, opening an existing report does not clear its contents; mode 0666 is narrowed
  // by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  // Only a file that this try created is removed, so an existing report stays in place.
  if (!existed) ::unlink(path.c_str());
  return std::nullopt;
}

std::optional<std::string> ChartFileProblem(const std::string& path) {
  constexpr std::string_view kSuffix = ".png";
  // The name must be longer than the suffix, so ".png" alone is refused; "Chart.PNG" passes
  // because each name character is lowered before the compare.
  const bool png = path.size() > kSuffix.size() &&
                   std::equal(kSuffix.begin(), kSuffix.end(), path.end() - static_cast<std::ptrdiff_t>(kSuffix.size()),
                              [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  if (!png) return "expected a PNG file name such as chart.png";
  return ReportFileProblem(path);
}
