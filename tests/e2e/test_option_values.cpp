// The command line's values, checked by calling the parser and the checks directly: time
// spans with their units and limits, the settings' checks, and what the options come to
// when left out, and every refused value with its one line. test_bad_options runs the
// programs to show that a refusal starts nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/DurationText.h"
#include "app/options/ProgramOptions.h"
#include "app/options/SettingChecks.h"

namespace {

// Each text goes to ParseDuration: a case with a millisecond count must be read to exactly that
// many, and a case without one must be refused. For example "0.5m" is 0.5 × 60000 = 30000 ms, and
// "168.001h" is 3.6 s over the cap.
TEST(OptionValues, DurationsByUnitWithFractionsAndTheWeekCap) {
  // 7 × 24 × 3600 × 1000 = 604800000 ms, the largest span accepted; "168h", "10080m", "604800" and
  // "604800000ms" all reach it exactly.
  constexpr int64_t kWeekMs = 7LL * 24 * 3600 * 1000;
  struct Case {
    std::string text;
    std::optional<int64_t> ms;  // none: refused
  };
  // Fractions are rounded to whole milliseconds, so "0.5ms" becomes 1 and "0.0004s" (0.4 ms)
  // becomes 0. Signs, blanks, upper-case or long units, exponents and hex are all refused.
  const Case cases[] = {
      {"500ms", 500},
      {"20s", 20000},
      {"2m", 120000},
      {"1h", 3600000},
      {"20", 20000},  // a bare number is seconds
      {"0", 0},       // read, and left to the caller to refuse as not positive
      {"1.5s", 1500},
      {"1.5", 1500},
      {"0.5m", 30000},
      {".5s", 500},
      {"2.", 2000},
      {"0.5ms", 1},      // whole milliseconds, rounded
      {"0.0004s", 0},    // rounds to nothing
      {"007s", 7000},
      {"168h", kWeekMs},  // the cap itself is allowed
      {"10080m", kWeekMs},
      {"604800", kWeekMs},
      {"604800000ms", kWeekMs},
      {"168.001h", std::nullopt},
      {"604801", std::nullopt},
      {"99999999999999999999h", std::nullopt},
      {"1" + std::string(400, '0'), std::nullopt},  // beyond a double
      {"", std::nullopt},
      {"s", std::nullopt},
      {"ms", std::nullopt},
      {".", std::nullopt},
      {".s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"1 s", std::nullopt},
      {"1S", std::nullopt},
      {"1sec", std::nullopt},
      {"1min", std::nullopt},
      {"1d", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto ms = ParseDuration(c.text);
    // ASSERT rather than EXPECT, so that the dereference on the next line never happens on an
    // empty optional.
    if (c.ms) {
      ASSERT_TRUE(ms.has_value()) << "'" << c.text << "'";
      EXPECT_EQ(ms->count(), *c.ms) << "'" << c.text << "'";
    } else {
      // gtest evaluates the streamed message only when the expectation fails, that is only when ms
      // holds a value, so ms->count() is reached only then.
      EXPECT_FALSE(ms.has_value()) << "'" << c.text << "' read as " << ms->count();
    }
  }
}

// Each check returns a problem text, or nothing when the value is accepted. A case pairs the check
// with a label for the failure message, the input and whether it must be accepted.
TEST(OptionValues, SettingChecksAcceptWhatTheDriverReadsAndNothingElse) {
  struct Case {
    // All four checks share this signature, so one table can drive them all.
    std::optional<std::string> (*check)(const std::string&);
    const char* what;
    std::string text;
    bool accepted;
  };
  // Addresses may be names, IPv6 with or without brackets, or the short IPv4 form, but never empty
  // entries, a bracketed IPv4, or an out-of-range dotted form. Ports accept a leading blank and a
  // "$" or "0x" prefix, but not trailing characters, and must lie in 1 to 65535. Counts run from 1
  // to 2147483647. Links must start with "/" and hold no blank, control character or DEL.
  const Case cases[] = {
      {AddressListProblem, "addresses", "127.0.0.1", true},
      {AddressListProblem, "addresses", "127.0.0.1,127.0.0.2", true},
      {AddressListProblem, "addresses", "127.0.0.1, 127.0.0.2", true},
      {AddressListProblem, "addresses", "127.0.0.1 127.0.0.2", true},  // blanks separate as commas do
      {AddressListProblem, "addresses", "127.1", true},                // the classic short form
      {AddressListProblem, "addresses", "", false},
      {AddressListProblem, "addresses", " , ", false},
      {AddressListProblem, "addresses", "127.0.0.1,", false},
      {AddressListProblem, "addresses", "127.0.0.1,,127.0.0.2", false},
      {AddressListProblem, "addresses", "localhost", true},  // resolved when the run starts
      {AddressListProblem, "addresses", "hub.example.com,127.0.0.1", true},
      {AddressListProblem, "addresses", "::1", true},
      {AddressListProblem, "addresses", "[::1],fd00::1", true},
      {AddressListProblem, "addresses", "::1x", false},
      {AddressListProblem, "addresses", "[127.0.0.1]", false},
      {AddressListProblem, "addresses", "a..b", false},
      {AddressListProblem, "addresses", "300.1.1.1", false},
      {AddressListProblem, "addresses", "1.2.3.4.5", false},
      {AddressListProblem, "addresses", "255.255.255.255", false},  // the classic parser's failure value
      {PortProblem, "port", "1", true},
      {PortProblem, "port", "800", true},
      {PortProblem, "port", "65535", true},
      {PortProblem, "port", " 80", true},  // leading blanks, as the field reads it
      {PortProblem, "port", "$50", true},
      {PortProblem, "port", "0x1F90", true},
      {PortProblem, "port", "", false},
      {PortProblem, "port", "0", false},
      {PortProblem, "port", "65536", false},
      {PortProblem, "port", "-80", false},
      {PortProblem, "port", "80x", false},
      {PortProblem, "port", "80 ", false},
      {PortProblem, "port", "$", false},
      {PortProblem, "port", "99999999999", false},
      {ConnectionCountProblem, "count", "1", true},
      {ConnectionCountProblem, "count", "5000", true},
      {ConnectionCountProblem, "count", "2147483647", true},
      {ConnectionCountProblem, "count", "", false},
      {ConnectionCountProblem, "count", "0", false},
      {ConnectionCountProblem, "count", "-5", false},
      {ConnectionCountProblem, "count", "2147483648", false},
      {ConnectionCountProblem, "count", "$FFFFFFFF", false},  // -1 as the field reads it
      {ConnectionCountProblem, "count", "1.5", false},
      {LoginLinkProblem, "link", "/", true},
      {LoginLinkProblem, "link", "/LoginLink?CID=1&POWLANG=7", true},
      {LoginLinkProblem, "link", "", false},
      {LoginLinkProblem, "link", "LoginLink", false},
      {LoginLinkProblem, "link", "/a b", false},
      {LoginLinkProblem, "link", "/a\tb", false},
      {LoginLinkProblem, "link", "/a\r\nHost: x", false},
      {LoginLinkProblem, "link", "/a\x7F", false},
      {LoginLinkProblem, "link", std::string("/a\0b", 4), false},
  };
  // An empty optional means accepted. value_or puts either the problem text or "accepted" into the
  // failure message.
  for (const Case& c : cases) {
    const auto problem = c.check(c.text);
    EXPECT_EQ(!problem.has_value(), c.accepted) << c.what << " '" << c.text << "': " << problem.value_or("accepted");
  }
}

// Holds what one parse produced: the parser's return code, the options it filled and the text it
// wrote to each stream.
struct TParsed {
  // The tests expect -1 for a command line that is taken and 2 for one that is refused.
  int result;
  TProgramOptions options;
  std::string out, err;
};

// Puts the program name and a fixed identity in front of the case's arguments, then calls the
// parser with an argv built from them. The streams are captured, so the tests can count the lines
// written.
TParsed Parse(std::vector<std::string> args) {
  // The identity is given, so the host is never asked.
  const std::vector<std::string> lead = {"loadwright", "--user", "u", "--computer", "c", "--domain", "d"};
  // The lead goes first, so argv[0] is the program name and the case's own options follow the
  // identity.
  args.insert(args.begin(), lead.begin(), lead.end());
  // These pointers point into args, which is not changed again before the parser returns, so they
  // stay valid.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  TParsed parsed;
  std::ostringstream out, err;
  parsed.result = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// A console command line with extra (an option and its value) must end in result: when
// taken, checkTaken looks at the options; when refused, the message names the value.
void ExpectOutcome(const std::vector<std::string>& extra, int result,
                   const std::function<void(const TProgramOptions&, const std::string&)>& checkTaken) {
  // A headless run and a server are all a line needs to be taken, so extra decides the outcome.
  std::vector<std::string> args = {"--headless", "--server", "127.0.0.1"};
  args.insert(args.end(), extra.begin(), extra.end());
  const TParsed p = Parse(args);
  // Only the first option and value are named, for example "-d '169h'". That is why the tables
  // below put the option under test first.
  const std::string shown = extra[0] + " '" + extra[1] + "'";
  EXPECT_EQ(p.result, result) << shown << ": " << p.err;
  // A taken line goes to checkTaken. A refused one must quote the first value, for example
  // "'169h'", or "''" for an empty value.
  if (result == -1)
    checkTaken(p.options, shown);
  else
    EXPECT_NE(p.err.find("'" + extra[1] + "'"), std::string::npos) << shown << ": " << p.err;
}

// With only the required options given, every other setting must come out at its default.
TEST(OptionValues, LeftOutOptionsTakeTheirDefaults) {
  const TParsed p = Parse({"--headless", "--server", "127.0.0.1"});
  ASSERT_EQ(p.result, -1) << p.err;
  const TProgramOptions& o = p.options;
  EXPECT_TRUE(o.Headless);
  EXPECT_EQ(o.Duration.count(), 0);  // until interrupted
  EXPECT_EQ(o.Interval.count(), 1000);
  EXPECT_EQ(o.JsonPath, "");
  EXPECT_EQ(o.Settings.ServerAddresses, "127.0.0.1");
  // Settings are kept as text: the port and count defaults are the strings "800" and "5000".
  EXPECT_EQ(o.Settings.ServerPort, "800");
  EXPECT_EQ(o.Settings.ConnectionCount, "5000");
  EXPECT_FALSE(o.Settings.LoginLinkMode);
  EXPECT_FALSE(o.Settings.SendAnswer);
  // The identity comes from Parse's fixed lead, not from the host.
  EXPECT_EQ(o.Settings.UserName, "u");
  EXPECT_EQ(o.Settings.ComputerName, "c");
  EXPECT_EQ(o.Settings.Domain, "d");
}

// A time option is either fully taken or the whole line is refused. "169h" is one hour over the
// cap, and "0.4ms" is read but rounds to 0, which is not positive.
TEST(OptionValues, TimesAreTakenOrRefusedAsAWhole) {
  struct Case {
    std::vector<std::string> args;
    int result;
    int64_t durationMs, intervalMs;  // when taken
  };
  // When only -d is given, the interval stays at its 1000 ms default.
  const Case cases[] = {
      {{"-d", "2m", "--interval", "250ms"}, -1, 120000, 250},
      {{"--duration", "1.5", "--interval", "0.5s"}, -1, 1500, 500},
      {{"-d", "168h"}, -1, 7LL * 24 * 3600 * 1000, 1000},
      {{"-d", "169h"}, 2, 0, 0},
      {{"-d", "0"}, 2, 0, 0},
      {{"-d", "0.4ms"}, 2, 0, 0},  // rounds to nothing
      {{"-d", "-1s"}, 2, 0, 0},
      // Given but empty is a mistake, not "until interrupted": the run would never end.
      {{"-d", ""}, 2, 0, 0},
      {{"--interval", ""}, 2, 0, 0},
      {{"--interval", "0ms"}, 2, 0, 0},
  };
  // The lambda captures c by reference and is called only for taken cases, inside this iteration.
  for (const Case& c : cases)
    ExpectOutcome(c.args, c.result, [&](const TProgramOptions& o, const std::string& shown) {
      EXPECT_EQ(o.Duration.count(), c.durationMs) << shown;
      EXPECT_EQ(o.Interval.count(), c.intervalMs) << shown;
    });
}

// The reply time-out is counted in whole seconds by the engine: a part of one is one more.
// The memory bound takes binary units.
TEST(OptionValues, ReplyTimeOutAndHeldMemoryAreTakenOrRefusedAsAWhole) {
  // The time-out rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. The memory bound
  // reads K, M and G in steps of 1024, for example 64K = 65536.
  struct Case {
    std::vector<std::string> args;
    int result;
    uint32_t replyTimeOutSeconds;    // when taken
    uint64_t maxHeldResponseBytes;  // when taken
  };
  // 2^30 = 1073741824 bytes, the held-memory default expected whenever only --reply-timeout is
  // given. Likewise, a reply time-out of 0 is expected when only --max-held is given.
  const uint64_t gib = uint64_t{1} << 30;
  // 1024G (2^40 bytes) is the largest bound taken; 1025G, "1T", zero, empty and negative values
  // are refused.
  const Case cases[] = {
      {{"--reply-timeout", "45s"}, -1, 45, gib},
      {{"--reply-timeout", "1500ms"}, -1, 2, gib},
      {{"--reply-timeout", "1ms"}, -1, 1, gib},
      {{"--reply-timeout", "2m"}, -1, 120, gib},
      {{"--reply-timeout", "0"}, 2, 0, 0},
      {{"--reply-timeout", ""}, 2, 0, 0},
      {{"--reply-timeout", "soon"}, 2, 0, 0},
      {{"--max-held", "512M"}, -1, 0, 512ull << 20},
      {{"--max-held", "65536"}, -1, 0, 65536},
      {{"--max-held", "64K"}, -1, 0, 65536},
      {{"--max-held", "2GiB"}, -1, 0, 2 * gib},
      {{"--max-held", "1024G"}, -1, 0, 1024 * gib},
      {{"--max-held", "1025G"}, 2, 0, 0},
      {{"--max-held", "99999999999999999999"}, 2, 0, 0},
      {{"--max-held", "0"}, 2, 0, 0},
      {{"--max-held", ""}, 2, 0, 0},
      {{"--max-held", "1T"}, 2, 0, 0},
      {{"--max-held", "-1M"}, 2, 0, 0},
  };
  for (const Case& c : cases)
    ExpectOutcome(c.args, c.result, [&](const TProgramOptions& o, const std::string& shown) {
      EXPECT_EQ(o.Settings.ReplyTimeOutSeconds, c.replyTimeOutSeconds) << shown;
      EXPECT_EQ(o.Settings.MaxHeldResponseBytes, c.maxHeldResponseBytes) << shown;
    });
}

// What a run publishes and how it times arrivals from a publish.
TEST(OptionValues, PublishingAndStampsAreTakenOrRefusedAsAWhole) {
  // When left out, a publish count is 1 and the spacing 2000 ms. Count and spacing are checked
  // only when publishing is on.
  struct Case {
    std::vector<std::string> args;
    int result;
    bool publish;  // when taken
    uint32_t count;
    int64_t everyMs;
    std::string stampItem;
  };
  // An IPv6 publish host needs brackets, and every publish option other than --publish is refused
  // without a URL. A stamp item cannot be combined with --publish.
  const Case cases[] = {
      {{"--publish", "http://127.0.0.1:8080/publish"}, -1, true, 1, 2000, ""},
      {{"--publish", "http://127.0.0.1:8080/publish", "--publish-count", "5", "--publish-every", "500ms",
        "--publish-after", "0", "--publish-method", "PUT", "--publish-body", "{id}"},
       -1, true, 5, 500, ""},
      {{"--stamp-item", "Published"}, -1, false, 1, 2000, "Published"},
      {{"--publish", "http://[::1]:8080/publish"}, -1, true, 1, 2000, ""},
      {{"--publish", "http://ex ample:80/x"}, 2, false, 0, 0, ""},
      {{"--publish", "http://::1:80/x"}, 2, false, 0, 0, ""},
      {{"--publish-count", "0", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
      {{"--publish-count", "two", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
      {{"--publish-every", "0s", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
      {{"--publish-body", "", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
      {{"--publish-method", "GET /x", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
      // A publish option without a URL to publish to would be silently without effect.
      {{"--publish-count", "3"}, 2, false, 0, 0, ""},
      {{"--stamp-item", ""}, 2, false, 0, 0, ""},
      {{"--stamp-item", "Published=1"}, 2, false, 0, 0, ""},
      {{"--min-delivery", "99"}, 2, false, 0, 0, ""},
      {{"--stamp-item", "Published", "--publish", "http://127.0.0.1/x"}, 2, false, 0, 0, ""},
  };
  for (const Case& c : cases)
    ExpectOutcome(c.args, c.result, [&](const TProgramOptions& o, const std::string& shown) {
      EXPECT_EQ(o.Settings.Publish.On, c.publish) << shown;
      if (c.publish) {
        EXPECT_EQ(o.Settings.Publish.Count, c.count) << shown;
        EXPECT_EQ(o.Settings.Publish.Every.count(), c.everyMs) << shown;
      }
      EXPECT_EQ(o.Settings.StampItem, c.stampItem) << shown;
    });
}

// A refused command line: the options of a good one, less those the case sets itself (each
// option given once), then the case's; must end in code 2 with one line on the error
// stream that names the option and the value, and nothing on the output.
struct TBadLine {
  // The option and value need not be literal arguments: some cases expect the long name for "-c",
  // "''" for an empty value, or explanatory text such as "expected --tls".
  std::vector<std::string> args;
  std::string option, value;  // what the error line must name
  bool alone = false;         // also refused when it is the only option after --headless
};

// Maps the short forms to their long names, so that a case's "--connections" replaces the lead's
// "-c" and the reverse.
std::string LongName(const std::string& option) {
  if (option == "-c") return "--connections";
  if (option == "-d") return "--duration";
  return option;
}

// Copies the lead pair by pair, with "--headless" standing alone, and drops any pair whose option
// the case gives itself. For example, the case {"-d", "0s"} removes the lead's "-d 1s", so each
// option appears once.
void ExpectRefused(const std::vector<std::string>& lead, const TBadLine& c) {
  std::vector<std::string> args;
  for (size_t i = 0; i < lead.size(); ++i) {
    const bool pair = lead[i] != "--headless";
    const auto same = [&](const std::string& arg) { return LongName(arg) == LongName(lead[i]); };
    // Stepping past the value as well as continuing drops both halves of the pair.
    if (pair && std::find_if(c.args.begin(), c.args.end(), same) != c.args.end()) {
      ++i;
      continue;
    }
    args.push_back(lead[i]);
    if (pair) args.push_back(lead[++i]);
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TParsed p = Parse(args);
  const std::string shown = c.option + " " + c.value;
  // A refusal is code 2, exactly one line on the error stream naming both the option and the
  // value, and nothing on the output.
  EXPECT_EQ(p.result, 2) << shown << "\n" << p.out << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << shown << ": " << p.err;
  EXPECT_NE(p.err.find(c.option), std::string::npos) << shown << ": " << p.err;
  // With an empty value, find returns 0, so only the option name is really checked, as in the
  // --frobnicate cases.
  EXPECT_NE(p.err.find(c.value), std::string::npos) << shown << ": " << p.err;
  EXPECT_EQ(p.out, "") << shown;
}

TEST(OptionValues, EveryInvalidValueIsRefusedWithOneLineNamingIt) {
  // A folder that is never created, unique to this process. The report options pointed inside it
  // must be refused without creating it.
  const std::string missingFolder = ::testing::TempDir() + "no-such-folder-" + std::to_string(::getpid());
  // Several cases are refused only because of the lead: its 5 clients make "--processes 6" and the
  // shard "0/6" too many.
  const TBadLine cases[] = {
      {{"--server", "no!host"}, "--server", "no!host"},
      {{"--server", "::1x"}, "--server", "::1x"},
      {{"--server", "127.0.0.1,300.1.1.1"}, "--server", "300.1.1.1"},
      {{"--server", " , "}, "--server", " , "},
      {{"--source", "127.0.1.1-127.0.0.9"}, "--source", "127.0.1.1-127.0.0.9"},
      {{"--source", "127.0.0.1-127.1.0.1"}, "--source", "127.0.0.1-127.1.0.1"},
      {{"--source", "127.0.1.1,,127.0.1.2"}, "--source", "127.0.1.1,,127.0.1.2"},
      {{"--source", "127.1"}, "--source", "127.1"},
      {{"--source", ""}, "--source", "''"},
      {{"--port", "0"}, "--port", "0"},
      {{"--port", "65536"}, "--port", "65536"},
      {{"--port", "-80"}, "--port", "-80"},
      {{"--port", "80x"}, "--port", "80x", true},
      {{"-c", "0"}, "--connections", "0"},
      {{"-c", "-5"}, "--connections", "-5"},
      {{"-c", "many"}, "--connections", "many", true},
      {{"--connections", "-3"}, "--connections", "-3", true},
      {{"-c", "99999999999"}, "--connections", "99999999999"},
      {{"--login-link", "LoginLink"}, "--login-link", "LoginLink"},
      {{"--login-link", "/Login Link"}, "--login-link", "/Login Link"},
      {{"-d", "0s"}, "--duration", "0s"},
      {{"-d", "soon"}, "--duration", "soon"},
      {{"-d", "20q"}, "--duration", "20q", true},
      {{"-d", ""}, "--duration", "''"},
      {{"--interval", "1x"}, "--interval", "1x"},
      {{"--interval", "0"}, "--interval", "0", true},
      {{"--json", missingFolder + "/report.json"}, "--json", missingFolder + "/report.json"},
      {{"--json", ::testing::TempDir()}, "--json", ::testing::TempDir()},
      {{"--series", missingFolder + "/series.jsonl"}, "--series", missingFolder + "/series.jsonl"},
      {{"--series", "-", "--json", "-"}, "--series", "standard output"},
      {{"--chart", "chart.txt"}, "--chart", "chart.txt"},
      {{"--chart", "-"}, "--chart", "-"},
      {{"--chart", missingFolder + "/chart.png"}, "--chart", missingFolder + "/chart.png"},
      {{"--max-lost", "5x"}, "--max-lost", "5x"},
      {{"--max-lost", "-1"}, "--max-lost", "-1"},
      {{"--max-lost", "%"}, "--max-lost", "%", true},
      {{"--min-connected", "101%"}, "--min-connected", "101%"},
      {{"--min-connected", "1.5"}, "--min-connected", "1.5"},
      {{"--max-p99", "reply"}, "--max-p99", "reply", true},
      {{"--max-p99", "reply="}, "--max-p99", "reply="},
      {{"--max-p99", "reply=0ms"}, "--max-p99", "reply=0ms"},
      {{"--max-p99", "reply=250x"}, "--max-p99", "reply=250x"},
      {{"--max-p99", "latency=1s"}, "--max-p99", "latency=1s"},
      {{"--max-p99", "=1s"}, "--max-p99", "=1s"},
      {{"--max-p99", "connect=1s", "--max-p99", "Reply=1s"}, "--max-p99", "Reply=1s"},
      {{"--shard", "2/2"}, "--shard", "2/2", true},
      {{"--shard", "x"}, "--shard", "x", true},
      {{"--shard", "0/6"}, "--shard", "0/6"},  // more shards than the 5 clients
      {{"--shard-count", "2"}, "--shard-count", "JOB_COMPLETION_INDEX", true},
      {{"--processes", "0"}, "--processes", "0", true},
      {{"--processes", "6"}, "--processes", "6"},
      {{"--processes", "2000", "-c", "5000"}, "--processes", "2000"},
      {{"--processes", "2", "--shard", "0/2"}, "--processes", "2", true},
      {{"--processes", "2", "--chart", "run.png"}, "--chart", "run.png"},
      {{"--tls-ca", "/etc/hostname"}, "--tls-ca", "expected --tls"},
      {{"--tls-insecure"}, "--tls-insecure", "expected --tls"},
      {{"--tls", "--tls-ca", missingFolder + "/ca.pem"}, "--tls-ca", missingFolder + "/ca.pem"},
      {{"--tls", "--tls-server-name", ""}, "--tls-server-name", "expected a host name"},
      {{"--metrics", "127.0.0.1"}, "--metrics", "127.0.0.1"},
      {{"--metrics", "127.0.0.1:0"}, "--metrics", "127.0.0.1:0"},
      {{"--metrics", "localhost:9100"}, "--metrics", "localhost:9100"},
      {{"--metrics", "127.0.0.1:9100", "--processes", "2"}, "--metrics", "127.0.0.1:9100"},
      {{"--frobnicate", "1"}, "--frobnicate", ""},
      {{"--frobnicate"}, "--frobnicate", "", true},
  };
  // Each case runs against the full good lead. When alone is set it runs again with only
  // --headless, so that the case's arguments are the whole rest of the line.
  for (const TBadLine& c : cases) {
    ExpectRefused({"--headless", "--server", "127.0.0.1", "--interval", "100ms", "-d", "1s", "-c", "5"}, c);
    if (c.alone) ExpectRefused({"--headless"}, c);
  }
  // The check is made after all cases, so no refusal above may have created the folder.
  struct stat info {};
  EXPECT_NE(::stat(missingFolder.c_str(), &info), 0) << "the report's folder was created";
}

}  // namespace
