/*
 * Answers process and thread ids, counts the entries in the /proc directories that list open
 * descriptors and threads, and returns a fixed version word.
 */
#include "platform/ProcessInfo.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() {
  // Cached per thread, so each thread makes the system call once.
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

namespace {
size_t EntriesIn(const char* folder) {
  size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}
}  // namespace

size_t OpenDescriptorCount() { return EntriesIn("/proc/self/fd"); }

size_t ThreadCount() { return EntriesIn("/proc/self/task"); }

uint32_t VersionWord() { return 0x00000106u; }

}  // namespace platform
