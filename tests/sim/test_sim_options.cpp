// The command line: every option read, and every bad value refused with one line that
// names the option and the value, and exit code 2.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "sim/SimOptions.h"

namespace {

// Return code and both output streams of one ParseSimOptions call, kept so tests can check what it
// printed.
struct Parsed {
  int code;
  SimOptions options;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<const char*> args) {
  // The program name goes first, as in argv, so the options start at index 1.
  args.insert(args.begin(), "vanehub-sim");
  Parsed p;
  std::ostringstream out, err;
  // The code is -1 when the run should go on, 0 after help, and 2 when input is refused.
  p.code = ParseSimOptions(static_cast<int>(args.size()), args.data(), p.options, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(SimOptions, DefaultsWithoutArguments) {
  const Parsed p = Parse({});
  // With no arguments, parsing succeeds with -1, and the fields below hold their defaults.
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.options.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(p.options.port, 800);
  EXPECT_EQ(p.options.delivery, DeliveryMode::Hold);
  EXPECT_EQ(p.options.fault, FaultKind::None);
  EXPECT_EQ(p.options.loginPath, "/LoginLink");
}

TEST(SimOptions, EveryOptionIsRead) {
  const Parsed p = Parse({"--address", "127.0.0.1,127.0.0.2", "--port", "0", "--duration", "2.5", "--info-every",
                          "0.5", "--cancel-after", "3", "--delivery", "ok-then-push", "--hold", "7",
                          "--offline-infos", "a,b", "--channels", "c", "--login-path", "/Start", "--fault",
                          "reset", "--fault-after", "4", "--drip-ms", "9", "--report-every", "0", "--workers", "3"});
  ASSERT_EQ(p.code, -1) << p.err;
  const SimOptions& o = p.options;
  EXPECT_EQ(o.addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(o.port, 0);
  EXPECT_DOUBLE_EQ(o.durationSeconds, 2.5);
  EXPECT_DOUBLE_EQ(o.infoEverySeconds, 0.5);
  EXPECT_DOUBLE_EQ(o.cancelAfterSeconds, 3);
  EXPECT_EQ(o.delivery, DeliveryMode::OkThenPush);
  EXPECT_DOUBLE_EQ(o.holdSeconds, 7);
  EXPECT_EQ(o.offlineInfos, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.channels, std::vector<std::string>{"c"});
  EXPECT_EQ(o.loginPath, "/Start");
  EXPECT_EQ(o.fault, FaultKind::Reset);
  EXPECT_EQ(o.faultAfter, 4u);
  EXPECT_EQ(o.dripMs, 9u);
  EXPECT_DOUBLE_EQ(o.reportEverySeconds, 0);
  EXPECT_EQ(o.workers, 3);
}

// A time value may carry ms, s, m or h; a bare number is read as seconds. For example, 2m gives
// 120 and 500ms gives 0.5.
TEST(SimOptions, TimesTakeTheUnitsLoadwrightTakesAndBareNumbersStaySeconds) {
  struct Case {
    const char* option;
    const char* value;
    double seconds;
  };
  const Case cases[] = {
      {"--duration", "1s", 1},       {"--duration", "3", 3},         {"--info-every", "500ms", 0.5},
      {"--cancel-after", "2m", 120}, {"--hold", "1.5s", 1.5},        {"--report-every", "0", 0},
      {"--hold", "1h", 3600},        {"--info-every", "0.25", 0.25},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse({c.option, c.value});
    ASSERT_EQ(p.code, -1) << c.option << " " << c.value << ": " << p.err;
    const SimOptions& o = p.options;
    const std::string option = c.option;
    // Picks the field the option fills; the last branch catches --report-every, the only other
    // option in the cases.
    const double got = option == "--duration"       ? o.durationSeconds
                       : option == "--info-every"   ? o.infoEverySeconds
                       : option == "--cancel-after" ? o.cancelAfterSeconds
                       : option == "--hold"         ? o.holdSeconds
                                                    : o.reportEverySeconds;
    EXPECT_DOUBLE_EQ(got, c.seconds) << c.option << " " << c.value;
  }
}

// Brackets are stripped and the full eight-group form is folded, so both spellings are stored as
// ::1.
TEST(SimOptions, IpvSixLoopbackIsTakenInAnyStandardSpellingAsOneAddress) {
  const Parsed p = Parse({"--address", "127.0.0.1,[::1]"});
  ASSERT_EQ(p.code, -1) << p.err;
  EXPECT_EQ(p.options.addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  const Parsed q = Parse({"--address", "0:0:0:0:0:0:0:1"});
  ASSERT_EQ(q.code, -1) << q.err;
  EXPECT_EQ(q.options.addresses, (std::vector<std::string>{"::1"}));
}

// Covers out-of-range ports, non-loopback and repeated addresses, including ::1 written two ways,
// ports written with a host, non-finite times, and counts out of their bounds. Each must give code
// 2 and one line naming the option with the value in single quotes.
TEST(SimOptions, BadValuesAreRefusedWithOneLineNamingOptionAndValue) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"--port", "65536"},          {"--port", "-1"},           {"--port", "80x"},
      {"--address", "10.0.0.1"},    {"--address", "localhost"}, {"--address", "127.0.0.1,127.0.0.1"},
      {"--address", ""},            {"--duration", "-1"},       {"--duration", "soon"},
      {"--info-every", "nan"},      {"--cancel-after", "1e99"}, {"--delivery", "push"},
      {"--hold", ""},               {"--fault", "explode"},     {"--fault-after", "-2"},
      {"--drip-ms", "0"},           {"--report-every", "1q"},   {"--workers", "0"},
      {"--login-path", ""},         {"--address", "127.0.0.1,10.1.2.3"},
      {"--address", "::1,[::1]"},   {"--address", "fd00::1"},   {"--address", "::"},
      {"--duration", "-3"},         {"--info-every", "fast"},   {"--cancel-after", "inf"},
      {"--hold", "-1"},             {"--login-path", "/Login Link"},
      {"--fault", "meltdown"},      {"--fault-after", "4294967296"},
      {"--drip-ms", "10001"},       {"--report-every", "-1"},   {"--workers", "257"},
      {"--metrics", "127.0.0.1"},   {"--metrics", ":70000"},    {"--metrics", "host:9101"},
  };
  for (const auto& [option, value] : cases) {
    const Parsed p = Parse({option, value});
    EXPECT_EQ(p.code, 2) << option << " " << value;
    EXPECT_NE(p.err.find(option), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(std::string("'") + value + "'"), std::string::npos) << p.err;
    // Counting newlines enforces the one-line rule.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
}

// An unknown option, or --port with no value after it, is refused the same way as a bad value.
TEST(SimOptions, UnknownOptionOrMissingValueIsExitCodeTwo) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--bogus", "1"}, std::vector<const char*>{"--port"}}) {
    const Parsed p = Parse(args);
    EXPECT_EQ(p.code, 2);
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
}

TEST(SimOptions, HelpListsTheOptionsAndExitsZero) {
  const Parsed p = Parse({"--help"});
  EXPECT_EQ(p.code, 0);
  for (const char* option : {"--address", "--port", "--fault", "--delivery", "--report-every"})
    EXPECT_NE(p.out.find(option), std::string::npos) << option;
}

}  // namespace

namespace {

TEST(SimOptions, MetricsAddressIsReadAndRefusedWithSeveralProcesses) {
  const Parsed served = Parse({"--metrics", ":9101"});
  ASSERT_EQ(served.code, -1) << served.err;
  ASSERT_TRUE(served.options.metrics.has_value());
  EXPECT_EQ(served.options.metrics->Text(), "0.0.0.0:9101");
  EXPECT_FALSE(Parse({}).options.metrics.has_value());
  // Each process counts only its own connections: one page could not show the server.
  const Parsed several = Parse({"--metrics", "127.0.0.1:9101", "--processes", "2"});
  EXPECT_EQ(several.code, 2);
  EXPECT_NE(several.err.find("--metrics"), std::string::npos) << several.err;
}

}  // namespace
