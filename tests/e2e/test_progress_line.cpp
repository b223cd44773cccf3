// The progress line on the error stream: its figures, rewritten in place on a terminal and
// appended otherwise, and --quiet leaving only the final summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/headless/ProgressLine.h"
#include "support/ChildProcess.h"

namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, FiguresAndTheTwoWaysOfShowingThem) {
  TProgressFigures f{milliseconds(12049), milliseconds(20000), 980, 1000, 1234.56, 4000, 3};
  EXPECT_EQ(ProgressText(f), "12.0/20.0 s, connected 980/1000, 1234.6 replies/s, 4000 infos, 3 lost, p99 reply -");
  f.Total = milliseconds(0);  // until Ctrl-C
  f.P99ReplyMs = 1.2345;
  EXPECT_EQ(ProgressText(f), "12.0 s, connected 980/1000, 1234.6 replies/s, 4000 infos, 3 lost, p99 reply 1.234 ms");
  f.Connecting = 15;  // said only while there are any
  EXPECT_EQ(ProgressText(f),
            "12.0 s, connected 980/1000 (15 connecting), 1234.6 replies/s, 4000 infos, 3 lost, p99 reply 1.234 ms");

  std::ostringstream terminal, log;
  TProgressLine inPlace(terminal, true), appended(log, false);
  for (const char* text : {"first", "second"}) {
    inPlace.Show(text);
    appended.Show(text);
  }
  inPlace.End();
  appended.End();
  inPlace.End();  // once only
  EXPECT_EQ(terminal.str(), "\rfirst\033[K\rsecond\033[K\n");
  EXPECT_EQ(log.str(), "first\nsecond\n");
}

TEST(ProgressLine, AppendedOncePerIntervalAndNoneWhenQuiet) {
  TSimServer sim({});
  const std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c", "4",
                                         "-d", "1s", "--interval", "250ms"};
  TChildProcess loud(ProgramFolder() + "/loadwright", args);
  ASSERT_EQ(loud.Wait(60), 0) << loud.Err();
  const std::string& err = loud.Err();
  const auto lines = std::count(err.begin(), err.end(), '\n');
  // One per interval that ended before the run did: 250, 500 and 750 ms, and maybe 1000 ms
  // when the end is seen a step after that interval's.
  EXPECT_GE(lines, 3) << err;
  EXPECT_LE(lines, 4) << err;
  EXPECT_NE(err.find("/1.0 s, connected 4/4, "), std::string::npos) << err;
  // The server holds every registration longer than the run: no reply was timed.
  EXPECT_NE(err.find(" lost, p99 reply -\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << "a pipe is no terminal";

  std::vector<std::string> quietArgs = args;
  quietArgs.push_back("--quiet");
  TChildProcess quiet(ProgramFolder() + "/loadwright", quietArgs);
  ASSERT_EQ(quiet.Wait(60), 0) << quiet.Err();
  EXPECT_EQ(quiet.Err(), "");
  EXPECT_EQ(quiet.Out().find("\n--- "), std::string::npos) << quiet.Out();
  EXPECT_NE(quiet.Out().find("=== final"), std::string::npos) << quiet.Out();
}

}  // namespace
