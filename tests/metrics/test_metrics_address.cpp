// The --metrics value: where both programs listen for scrapes.
#include <gtest/gtest.h>

#include "metrics/MetricsAddress.h"

namespace {

TEST(MetricsAddress, TakesAddressAndPortAndRefusesTheRestWithAReason) {
  const struct {
    const char* text;
    const char* address;  // null: refused
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:9100", "127.0.0.1", 9100}, {":9100", "0.0.0.0", 9100},  {"0.0.0.0:1", "0.0.0.0", 1},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"127.0.0.1", nullptr, 0},             {"127.0.0.1:", nullptr, 0},    {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},       {"127.0.0.1:91a", nullptr, 0}, {"localhost:9100", nullptr, 0},
      {"127.0.0.256:9100", nullptr, 0},      {"", nullptr, 0},              {"127.0.0.1:-1", nullptr, 0},
  };
  for (const auto& c : cases) {
    TMetricsAddress where;
    const auto why = ReadMetricsAddress(c.text, where);
    if (c.address == nullptr) {
      EXPECT_TRUE(why.has_value()) << c.text;
      continue;
    }
    // The streamed reason is evaluated only when the assertion fails, that is, only when why holds
    // a value.
    ASSERT_FALSE(why.has_value()) << c.text << ": " << *why;
    EXPECT_EQ(where.Address, c.address) << c.text;
    EXPECT_EQ(where.Port, c.port) << c.text;
  }
}

}  // namespace
