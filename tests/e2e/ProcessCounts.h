// What the test process holds right now: open descriptors and threads.
#pragma once
#include <dirent.h>

#include <cstddef>

inline size_t EntriesIn(const char* folder) {
  size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}
inline size_t OpenDescriptors() { return EntriesIn("/proc/self/fd"); }
inline size_t Threads() { return EntriesIn("/proc/self/task"); }
