#include "platform/ProcessInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

uint32_t VersionWord() { return 0x00000106u; }

}  // namespace platform
