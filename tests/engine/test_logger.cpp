/*
 * Tests the callback logger. It must be switched on before LogMsg may be called. LogMsg then
 * builds a line from optional date and time, process id and thread id prefixes, and passes the
 * line with its level to OnLogMessage. The cases check the not-active error, the MinLevel filter,
 * the rejection of prefix widths below three, left padding without truncation, the stamp's
 * locale-dependent layout, that handler exceptions stay inside LogMsg, and delivery on each
 * calling thread under concurrency.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "ExecutorTestSupport.h"
#include "engine/DnCallbackLogger.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"
#include "platform/ProcessInfo.h"

using namespace exectest;

TEST(CallbackLogger, InactiveLoggerRaisesWhetherOrNotAHandlerIsSet) {
  for (bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler ? "with handler" : "without handler");
    TDnCallbackLogger logger;
    int delivered = 0;
    if (withHandler) logger.OnLogMessage = [&](TDnLogLevel, const std::string&) { delivered++; };
    try {
      // An inactive logger raises ErrObjectNotActive before any handler is reached, so delivered
      // stays 0 in both rounds.
      logger.LogMsg(llMandatory, "x");
      ADD_FAILURE() << "no exception";
    } catch (const EDnException& e) {
      EXPECT_EQ(e.ErrorCode, ErrObjectNotActive);
      EXPECT_STREQ(e.what(), "Object is not active.");
    }
    EXPECT_EQ(delivered, 0);
    logger.SetActive(true);
    EXPECT_TRUE(logger.Active());
    EXPECT_NO_THROW(logger.LogMsg(llMandatory, "x"));
    EXPECT_EQ(delivered, withHandler ? 1 : 0);
    logger.SetActive(false);
    EXPECT_THROW(logger.LogMsg(llMandatory, "x"), EDnException);
  }
}

TEST(CallbackLogger, MinLevelIsTheLeastImportantLevelDelivered) {
  struct Case {
    TDnLogLevel minLevel, level;
    bool delivered;
  };
  // A message is delivered when its level is at least as important as MinLevel. For example,
  // MinLevel llInformation passes llMandatory but drops llLowLevel.
  const Case cases[] = {
      {llMandatory, llMandatory, true},     {llMandatory, llCritical, false},
      {llInformation, llInformation, true}, {llInformation, llLowLevel, false},
      {llInformation, llMandatory, true},   {llTrivial, llTrivial, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MinLevel " << c.minLevel << ", level " << c.level);
    TLogCapture log;
    log.Logger.SetMinLevel(c.minLevel);
    log.Logger.LogMsg(c.level, "m");
    EXPECT_EQ(log.Count("m"), c.delivered ? 1 : 0);
  }
}

TEST(CallbackLogger, WidthsBelowThreeAreRejectedAndTheOldWidthKept) {
  TDnCallbackLogger logger;
  using Setter = void (TDnAbstractLogger::*)(uint8_t);
  using Getter = uint8_t (TDnAbstractLogger::*)() const;
  // Member pointers let one loop check both widths, each starting at the default of 5.
  const std::pair<Setter, Getter> widths[] = {
      {&TDnAbstractLogger::SetProcessIdWidth, &TDnAbstractLogger::ProcessIdWidth},
      {&TDnAbstractLogger::SetThreadIdWidth, &TDnAbstractLogger::ThreadIdWidth},
  };
  for (auto [set, get] : widths) {
    EXPECT_EQ((logger.*get)(), 5);
    // Widths 0 and 2 each raise ErrInvalidParameter with subcode 0 and leave the width at 5. A
    // width of 3 is the smallest accepted.
    for (uint8_t bad : {0, 2}) {
      try {
        (logger.*set)(bad);
        ADD_FAILURE() << "width " << int(bad) << " accepted";
      } catch (const EDnException& e) {
        EXPECT_EQ(e.ErrorCode, ErrInvalidParameter);
        EXPECT_EQ(e.ErrorSubCode, 0);
      }
      EXPECT_EQ((logger.*get)(), 5);
    }
    (logger.*set)(3);
    EXPECT_EQ((logger.*get)(), 3);
  }
}

TEST(CallbackLogger, PrefixesArePaddedButNeverCut) {
  // PadLeft only adds spaces on the left. A longer text such as "123456" at width 3 keeps all six
  // characters.
  EXPECT_EQ(PadLeft("812", 5), "  812");
  EXPECT_EQ(PadLeft("123456", 3), "123456");
  EXPECT_EQ(PadLeft("", 3), "   ");

  const std::string pid = std::to_string(platform::CurrentProcessId());
  const std::string tid = std::to_string(platform::CurrentThreadId());
  TLogCapture log;
  log.Logger.LogMsg(llMandatory, "plain");  // every switch off: the line is the message
  log.Logger.SetShowProcessId(true);
  log.Logger.SetShowThreadId(true);
  log.Logger.SetProcessIdWidth(20);
  log.Logger.SetThreadIdWidth(3);  // ids are longer than 3 digits here or padded to 3
  log.Logger.LogMsg(llMandatory, "both");
  // The process id is padded to 20 and the thread id to 3, each followed by " : ". With every
  // switch off, the line is the bare message.
  const std::vector<std::string> expected = {
      "plain",
      std::string(20 - pid.size(), ' ') + pid + " : " + PadLeft(tid, 3) + " : both",
  };
  EXPECT_EQ(log.Lines(), expected);
}

TEST(CallbackLogger, DateTimeStampComesFirst) {
  TLogCapture log;
  log.Logger.SetShowDateTime(true);
  log.Logger.SetShowProcessId(true);
  log.Logger.SetShowThreadId(true);
  const platform::LocalDateTime before = platform::LocalNow();
  log.Logger.LogMsg(llMandatory, "msg");
  const platform::LocalDateTime after = platform::LocalNow();
  ASSERT_EQ(log.Lines().size(), 1u);
  const std::string line = log.Lines()[0];

  // Both ids use the default width of 5.
  const std::string tail = PadLeft(std::to_string(platform::CurrentProcessId()), 5) + " : " +
                           PadLeft(std::to_string(platform::CurrentThreadId()), 5) + " : msg";
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  std::string stamp = line.substr(0, line.size() - tail.size());
  // <date and time> <time separator> <milliseconds, no leading zeros> " : "
  ASSERT_GE(stamp.size(), 3u);
  ASSERT_EQ(stamp.substr(stamp.size() - 3), " : ");
  stamp.resize(stamp.size() - 3);
  size_t digits = 0;
  // The digits counted back from the end are the milliseconds, which are 1 to 3 digits long.
  while (digits < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[stamp.size() - 1 - digits])))
    ++digits;
  EXPECT_GE(digits, 1u);
  EXPECT_LE(digits, 3u);
  // No leading zeros means 7 ms appears as "7", so a multi-digit value cannot start with '0'.
  if (digits > 1) {
    EXPECT_NE(stamp[stamp.size() - digits], '0');
  }
  stamp.resize(stamp.size() - digits);
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.back(), platform::CurrentLocaleFormats().timeSeparator);
  stamp.pop_back();
  // The second may roll over between the two LocalNow calls, so either formatted value is
  // accepted.
  EXPECT_TRUE(stamp == platform::FormatDateTime("", before) || stamp == platform::FormatDateTime("", after))
      << stamp;
}

TEST(CallbackLogger, FailingHandlerDoesNotDisturbTheCaller) {
  TDnCallbackLogger logger;
  logger.SetActive(true);
  // Both a thrown EDnException and a thrown non-standard value such as an int must stay inside
  // LogMsg.
  logger.OnLogMessage = [](TDnLogLevel, const std::string&) { throw EDnException(ErrInvalidParameter, 0); };
  EXPECT_NO_THROW(logger.LogMsg(llMandatory, "x"));
  logger.OnLogMessage = [](TDnLogLevel, const std::string&) { throw 1; };
  EXPECT_NO_THROW(logger.LogMsg(llMandatory, "x"));
}

TEST(CallbackLogger, DeliversConcurrentCallsOnTheCallingThreads) {
  TDnCallbackLogger logger;
  std::atomic<int> delivered{0}, onCaller{0};
  logger.SetMinLevel(llTrivial);
  logger.SetShowThreadId(true);
  logger.OnLogMessage = [&](TDnLogLevel, const std::string& line) {
    delivered++;
    // The handler looks for its own thread id in the line, so a match shows the line was built and
    // delivered on the same calling thread.
    if (line.find(std::to_string(platform::CurrentThreadId()) + " : ") != std::string::npos) onCaller++;
  };
  logger.SetActive(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Levels cycle through i % 10. With MinLevel llTrivial all 4 × 500 = 2000 calls are
      // delivered.
      for (int i = 0; i < 500; ++i) logger.LogMsg(static_cast<TDnLogLevel>(i % 10), "line");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 2000);
  EXPECT_EQ(onCaller.load(), 2000);
}
