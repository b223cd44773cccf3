#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform {
namespace {
uint64_t KernelFileCap() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t cap = 0;
  if (in >> cap && cap > 0) return cap;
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
  if (!before.Error.empty() || before.Soft >= before.Hard) return before;
  rlimit lim{};
  lim.rlim_cur = before.Hard;
  lim.rlim_max = before.Hard;
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) == 0) lim.rlim_max = current.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    before.Error = std::strerror(errno);
    return before;
  }
  return Read();
}

}  // namespace platform
