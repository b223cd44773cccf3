/*
 * Raises the open-file soft limit to the hard one; 0 when unreadable, the unchanged soft limit
 * when raising fails.
 */
#include "sim/FileLimit.h"

#include <sys/resource.h>

uint64_t RaiseFileLimitToHard() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}
