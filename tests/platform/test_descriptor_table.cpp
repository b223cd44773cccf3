// Growing the descriptor table ahead of a ramp-up: its size as the kernel reports it, the
// cap at the soft limit, and that nothing stays open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/OpenFileLimit.h"
#include "platform/ProcessInfo.h"

namespace {

// The number of descriptors the process's table holds now ("FDSize" in /proc/self/status).
uint64_t TableSize() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t value = 0;
  while (status >> key) {
    if (key == "FDSize:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

TEST(DescriptorTable, GrowsAtOnceToWhatIsAskedNeverPastTheSoftLimitAndLeavesNothingOpen) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const uint64_t before = TableSize();
  ASSERT_GT(before, 0u);
  // A soft limit of a few times the table keeps the capped case small where the limit is
  // in the millions; it goes back at the end, also when an expectation fails.
  if (saved.rlim_cur < before * 8) GTEST_SKIP() << "the soft limit leaves no room to grow the table";
  rlimit lowered = saved;
  lowered.rlim_cur = before * 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  const uint64_t soft = lowered.rlim_cur;
  const size_t open = platform::OpenDescriptorCount();

  struct Case {
    uint64_t asked;
    uint64_t atLeast;  // what the answer and the table must reach
  };
  const Case cases[] = {
      {before / 2, before},          // already big enough: nothing shrinks
      {before * 4 - 3, before * 4 - 3},  // grown in one step to hold what was asked
      {soft + 1000, soft},           // capped at the soft limit
  };
  for (const Case& c : cases) {
    const uint64_t held = platform::ReserveDescriptorTable(c.asked);
    EXPECT_GE(held, std::min(c.asked, soft)) << "asked " << c.asked;
    EXPECT_LE(held, soft) << "asked " << c.asked;
    EXPECT_GE(TableSize(), c.atLeast) << "asked " << c.asked;
    EXPECT_EQ(platform::OpenDescriptorCount(), open) << "asked " << c.asked;
  }
  EXPECT_EQ(platform::ReserveDescriptorTable(0), 0u);
}

}  // namespace
