/*
 * Reads RLIMIT_NOFILE, reporting an unlimited value as the kernel's per-process cap. It can raise
 * the soft limit to the hard one, and can pre-grow the descriptor table by duplicating a
 * descriptor to a high number.
 */
#include "platform/OpenFileLimit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform {
namespace {
uint64_t KernelFileCap() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t cap = 0;
  if (in >> cap && cap > 0) return cap;
  // This fixed cap is used when nr_open is unreadable or holds 0.
  return 1048576;
}

TOpenFileLimit Read() {
  TOpenFileLimit out;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    out.Error = std::strerror(errno);
    return out;
  }
  out.Soft = lim.rlim_cur == RLIM_INFINITY ? KernelFileCap() : lim.rlim_cur;
  out.Hard = lim.rlim_max == RLIM_INFINITY ? KernelFileCap() : lim.rlim_max;
  return out;
}
}  // namespace

TOpenFileLimit CurrentOpenFileLimit() { return Read(); }

TOpenFileLimit RaiseOpenFileLimit() {
  TOpenFileLimit before = Read();
  // There is nothing to raise when the limits could not be read or the soft limit already reaches
  // the hard one.
  if (!before.Error.empty() || before.Soft >= before.Hard) return before;
  rlimit lim{};
  lim.rlim_cur = before.Hard;
  lim.rlim_max = before.Hard;
  rlimit current{};
  // Keeps the raw hard limit, so an unlimited one stays RLIM_INFINITY instead of dropping to the
  // cap.
  if (::getrlimit(RLIMIT_NOFILE, &current) == 0) lim.rlim_max = current.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    before.Error = std::strerror(errno);
    return before;
  }
  return Read();
}

uint64_t ReserveDescriptorTable(uint64_t count) {
  const TOpenFileLimit limit = Read();
  if (!limit.Error.empty() || limit.Soft == 0) return 0;
  // For example, count 5000 with a soft limit of 1024 becomes 1024, and the duplicate is asked for
  // at 1023.
  if (count > limit.Soft) count = limit.Soft;
  if (count == 0) return 0;
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return 0;
  // The lowest free number at or above the last one wanted: the table holds it once the
  // call returns, and keeps its size when the descriptor is closed again.
  const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  ::close(probe);
  // This fails when no number between count-1 and the soft limit is free.
  if (high < 0) return 0;
  ::close(high);
  // A duplicate landing on 1023 answers 1024.
  return static_cast<uint64_t>(high) + 1;
}

}  // namespace platform
