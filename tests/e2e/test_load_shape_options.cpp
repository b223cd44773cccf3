// The load's shape on the command line: --ramp-rate, --tick, --stages and --churn taken or
// refused as a whole, how they go with -c, -d and the shards, and unknown options named
// whether or not the console was asked for.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options/LoadShapeText.h"
#include "app/options/ProgramOptions.h"
#include "app/options/ToolkitOptions.h"

namespace {

struct TShapeParse {
  int result = -1;
  TProgramOptions options;
  std::string err;
};

TShapeParse ParseShape(std::vector<std::string> args, bool headless = true) {
  // The identity is given, so the host is never asked.
  std::vector<std::string> lead = {"loadwright", "--user", "u", "--computer", "c", "--domain", "d"};
  if (headless) lead.insert(lead.end(), {"--headless", "--server", "127.0.0.1"});
  args.insert(args.begin(), lead.begin(), lead.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  TShapeParse parsed;
  std::ostringstream out, err;
  parsed.result = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
  parsed.err = err.str();
  return parsed;
}

TEST(LoadShapeOptions, LeftOutTheRunIsThePlainOne) {
  const TShapeParse p = ParseShape({});
  ASSERT_EQ(p.result, -1) << p.err;
  const TLoadShape& shape = p.options.Settings.Shape;
  EXPECT_FALSE(shape.Paced());
  EXPECT_EQ(shape.TickMs, 5000u);
  EXPECT_EQ(p.options.Duration.count(), 0);
}

TEST(LoadShapeOptions, ValuesAreTakenAsAWhole) {
  struct Case {
    std::vector<std::string> args;
    double rampRate, churn;
    uint32_t tickMs;
    size_t stages;
    std::string connections;
    int64_t durationMs;
  };
  const Case cases[] = {
      {{"--ramp-rate", "200/s"}, 200, 0, 5000, 0, "5000", 0},
      {{"--ramp-rate", "2.5"}, 2.5, 0, 5000, 0, "5000", 0},
      {{"--tick", "500ms"}, 0, 0, 500, 0, "5000", 0},
      {{"--tick", "2"}, 0, 0, 2000, 0, "5000", 0},
      {{"--churn", "10/s", "-c", "100"}, 0, 10, 5000, 0, "100", 0},
      // The stages give the clients (their peak) and the run's length...
      {{"--stages", "30s:1000,2m:5000,1m:5000,30s:0"}, 0, 0, 5000, 4, "5000", 240000},
      // ...unless -d says otherwise.
      {{"--stages", "1s:10", "-d", "5s"}, 0, 0, 5000, 1, "10", 5000},
  };
  for (const Case& c : cases) {
    const TShapeParse p = ParseShape(c.args);
    ASSERT_EQ(p.result, -1) << c.args[0] << " " << c.args[1] << ": " << p.err;
    const TLoadShape& shape = p.options.Settings.Shape;
    EXPECT_DOUBLE_EQ(shape.RampRate, c.rampRate) << c.args[1];
    EXPECT_DOUBLE_EQ(shape.ChurnRate, c.churn) << c.args[1];
    EXPECT_EQ(shape.TickMs, c.tickMs) << c.args[1];
    EXPECT_EQ(shape.Stages.size(), c.stages) << c.args[1];
    EXPECT_EQ(p.options.Settings.ConnectionCount, c.connections) << c.args[1];
    EXPECT_EQ(p.options.Duration.count(), c.durationMs) << c.args[1];
  }
}

TEST(LoadShapeOptions, BadValuesAreRefusedNamingTheBadPart) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in the one error line
  };
  const Case cases[] = {
      {{"--ramp-rate", "0"}, "'0' for --ramp-rate: expected a rate per second above 0"},
      {{"--ramp-rate", "fast"}, "'fast' for --ramp-rate"},
      {{"--ramp-rate", "10/m"}, "'10/m' for --ramp-rate"},
      {{"--ramp-rate", "-5/s"}, "'-5/s' for --ramp-rate"},
      {{"--ramp-rate", "2000000/s"}, "at most 1000000/s"},
      {{"--churn", "/s"}, "'/s' for --churn"},
      {{"--tick", "0s"}, "'0s' for --tick: expected a positive time"},
      {{"--tick", "soon"}, "'soon' for --tick"},
      {{"--stages", ""}, "stage 1 '': expected TIME:TARGET"},
      {{"--stages", "30s:100,2x:5"}, "stage 2 '2x:5': '2x' is not a time"},
      {{"--stages", "30s:100,1m:lots"}, "stage 2 '1m:lots': 'lots' is not a whole number of clients"},
      {{"--stages", "30s:100,,1m:5"}, "stage 2 '': expected TIME:TARGET"},
      {{"--stages", "30s:-1"}, "'-1' is not a whole number of clients"},
      {{"--stages", "100h:1,100h:2"}, "stage 2 '100h:2': the stages last more than a week"},
      {{"--stages", "10s:0,5s:0"}, "no stage asks for a client"},
      {{"--stages", "10s:10", "-c", "10"}, "--stages and -c/--connections cannot go together"},
  };
  for (const Case& c : cases) {
    const TShapeParse p = ParseShape(c.args);
    EXPECT_EQ(p.result, 2) << c.args[0] << " " << c.args[1];
    EXPECT_NE(p.err.find(c.said), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  }
}

TEST(LoadShapeOptions, ShardsDivideTheRatesAndTheStagesTargets) {
  const std::vector<std::string> shape = {"--ramp-rate", "90/s", "--churn", "3/s", "--stages", "10s:10,10s:100,5s:0"};
  std::vector<int64_t> sums(3, 0);
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = shape;
    args.insert(args.end(), {"--shard", std::to_string(i) + "/3"});
    const TShapeParse p = ParseShape(args);
    ASSERT_EQ(p.result, -1) << p.err;
    const TLoadShape& s = p.options.Settings.Shape;
    EXPECT_DOUBLE_EQ(s.RampRate, 30);
    EXPECT_DOUBLE_EQ(s.ChurnRate, 1);
    ASSERT_EQ(s.Stages.size(), 3u);
    for (size_t k = 0; k < 3; ++k) sums[k] += s.Stages[k].Target;
    // The stages' times are everyone's; the share of the peak is the shard's count.
    EXPECT_EQ(s.Stages[1].DurationMs, 10000u);
    EXPECT_EQ(p.options.Settings.ConnectionCount, std::to_string(s.Stages[1].Target));
    // The report keeps the whole load's shape, the same in every shard.
    EXPECT_EQ(p.options.RampRateText, "90/s");
  }
  EXPECT_EQ(sums, (std::vector<int64_t>{10, 100, 0}));
  // The first shards take the remainder, as with the clients.
  EXPECT_EQ(ShardStages({{1000, 10}}, 0, 3).front().Target, 4);
  EXPECT_EQ(ShardStages({{1000, 10}}, 2, 3).front().Target, 3);
}

TEST(LoadShapeOptions, OnlyTheToolkitsOwnOptionsArePassedToTheWindow) {
  struct Case {
    std::vector<std::string> args;
    std::string stray;  // empty: all the toolkit's
  };
  const Case cases[] = {
      {{}, ""},
      {{"-platform", "offscreen"}, ""},
      {{"--platform", "offscreen", "-style=fusion", "-reverse"}, ""},
      {{"-geometry", "800x600", "--bogus"}, "--bogus"},
      {{"--headles"}, "--headles"},
      {{"-reverse=yes"}, "-reverse=yes"},
      {{"stray"}, "stray"},
      {{"-"}, "-"},
  };
  for (const Case& c : cases) {
    const auto stray = FirstNonToolkitArgument(c.args);
    EXPECT_EQ(stray.value_or(""), c.stray) << (c.args.empty() ? "" : c.args.front());
  }
  // And through the parser: the window's command line takes the load's shape like the
  // console's, and refuses a misspelt option in the same words.
  const TShapeParse window = ParseShape({"--server", "127.0.0.1", "--ramp-rate", "50/s", "-platform", "offscreen"}, false);
  EXPECT_EQ(window.result, -1) << window.err;
  EXPECT_DOUBLE_EQ(window.options.Settings.Shape.RampRate, 50);
  const TShapeParse misspelt = ParseShape({"--headles", "--server", "127.0.0.1"}, false);
  EXPECT_EQ(misspelt.result, 2);
  EXPECT_EQ(misspelt.err, "loadwright: unknown option '--headles' (see --help)\n");
}

}  // namespace
