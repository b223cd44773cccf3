#include "driver/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {
// Engine, standard streams, a window's own descriptors: generous, a few dozen at most.
constexpr uint64_t kReserve = 64;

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

uint64_t DescriptorsNeeded(int64_t connections) {
  return (connections > 0 ? static_cast<uint64_t>(connections) : 0) + kReserve;
}

std::string DescriptorShortfall(int64_t connections, const TOpenFileLimit& limit) {
  const uint64_t needed = DescriptorsNeeded(connections);
  if (limit.Soft == 0 || needed <= limit.Soft) return std::string();
  const uint64_t fit = limit.Soft > kReserve ? limit.Soft - kReserve : 0;
  return std::to_string(connections) + " connections need about " + std::to_string(needed) +
         " open files, but this process may open only " + std::to_string(limit.Soft) + " (hard limit " +
         std::to_string(limit.Hard) + "), so only about " + std::to_string(fit) +
         " clients can connect at once; raise the hard limit (ulimit -Hn, or nofile in "
         "/etc/security/limits.conf) to run more.";
}
