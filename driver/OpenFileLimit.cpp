/*
 * Reckons how many descriptors a client count needs and, when the soft open-file limit is below
 * that, writes one sentence explaining it.
 */
#include "driver/OpenFileLimit.h"

namespace {
// Engine, standard streams, a window's own descriptors: generous, a few dozen at most.
constexpr uint64_t kReserve = 64;
}  // namespace

uint64_t DescriptorsNeeded(int64_t connections) {
  return (connections > 0 ? static_cast<uint64_t>(connections) : 0) + kReserve;
}

std::string DescriptorShortfall(int64_t connections, const TOpenFileLimit& limit) {
  const uint64_t needed = DescriptorsNeeded(connections);
  // A soft limit of 0 gives no shortfall, and a negative count needs only the reserve. Example:
  // 10000 clients need 10064 descriptors; with a soft limit of 1024, about 960 clients fit.
  if (limit.Soft == 0 || needed <= limit.Soft) return std::string();
  const uint64_t fit = limit.Soft > kReserve ? limit.Soft - kReserve : 0;
  return std::to_string(connections) + " connections need about " + std::to_string(needed) +
         " open files, but this process may open only " + std::to_string(limit.Soft) + " (hard limit " +
         std::to_string(limit.Hard) + "), so only about " + std::to_string(fit) +
         " clients can connect at once; raise the hard limit (ulimit -Hn, or nofile in "
         "/etc/security/limits.conf) to run more.";
}
