// A smoke program standing in for the load driver until it exists: it starts the engine's
// runtime and reports what it found about this machine.
#include <cstdio>

#include "engine/DnRtl.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"
#include "platform/ProcessInfo.h"

int main() {
  std::printf("Loadwright smoke program (the load driver is not built yet).\n");
  std::printf("Engine runtime: NT4 or later = %s, seconds since start = %u\n", IsNT4OrLater() ? "yes" : "no",
              SecondsSinceStart());
  std::printf("Process %u, thread %u, local time %s\n", platform::CurrentProcessId(), platform::CurrentThreadId(),
              platform::FormatDateTime("", platform::LocalNow()).c_str());
  return 0;
}
