/*
 * Rewrites the start-up log: the path comes from the user's state directory, the line from the
 * local time, and ResetStartupLogAt replaces the file. ResetStartupLog runs this at most once per
 * process through a once flag.
 */
#include "driver/StartupLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/LocaleFormats.h"
#include "platform/StateDirectory.h"

std::string StartupLogPath() {
  const std::string dir = platform::UserStateDirectory("loadwright");
  // Without a state directory the path is empty, which ResetStartupLogAt takes as nothing to do.
  return dir.empty() ? std::string() : dir + "/NTSet.log";
}

std::string StartupLogLine(const platform::LocalDateTime& now) {
  return "Log started: " + platform::FormatDateTime("", now) + "\r\n";
}

void ResetStartupLogAt(const std::string& path, const std::string& content) {
  if (path.empty()) return;
  std::error_code ignored;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  // The old file is removed first so that the exclusive create below can succeed; if anything
  // takes the name in between, open fails and nothing is written.
  unlink(path.c_str());
  // Created anew: never written through a link someone left in its place.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write interrupted by a signal is retried; any other error or a zero-byte write ends the
    // loop, leaving the file short.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void WriteStartupLog() { ResetStartupLogAt(StartupLogPath(), StartupLogLine(platform::LocalNow())); }

void ResetStartupLog() {
  static std::once_flag once;
  std::call_once(once, WriteStartupLog);
}
