/*
 * Finds the per-user state directory: an absolute XDG_STATE_HOME wins, otherwise the home
 * directory, taken from HOME or else from the password entry of the effective user.
 */
#include "platform/StateDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it sets no limit; 16384 bytes is then the buffer size.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, a missing entry or a relative home gives an empty string, which
  // UserStateDirectory passes on as empty.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

}  // namespace

std::string UserStateDirectory(const std::string& program) {
  // A relative XDG path is invalid and must be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state) + "/" + program;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return home + "/.local/state/" + program;
}

}  // namespace platform
