// Integers typed into the settings, and the open-file budget of a target.
#include <gtest/gtest.h>

#include "driver/DriverErrors.h"
#include "driver/IntegerText.h"
#include "driver/OpenFileLimit.h"

namespace {

TEST(IntegerValue, ReadsDecimalAndHexadecimalWithSign) {
  const std::pair<std::string, int32_t> cases[] = {
      {"800", 800},       {"  800", 800},         {"+5", 5},          {"-5", -5},
      {"0", 0},           {"$1F", 31},            {"0x1f", 31},       {"$FFFFFFFF", -1},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"000123", 123},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(IntegerValue(text), value) << text;
}

TEST(IntegerValue, RejectsEverythingElseNamingTheText) {
  for (const std::string text : {"", "abc", "80 ", "8 0", "1.5", "$", "-", "2147483648", "-2147483649", "$100000000",
                                 "0x", "800abc"}) {
    try {
      IntegerValue(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const TConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

TEST(OpenFileLimit, ShortfallIsSaidPlainlyOnlyWhenTheTargetDoesNotFit) {
  TOpenFileLimit limit;
  limit.Soft = 1024;
  limit.Hard = 4096;
  EXPECT_EQ(DescriptorShortfall(900, limit), "");
  const std::string text = DescriptorShortfall(5000, limit);
  EXPECT_NE(text.find("5000 connections need about 5064 open files"), std::string::npos) << text;
  EXPECT_NE(text.find("only 1024 (hard limit 4096)"), std::string::npos) << text;
  EXPECT_NE(text.find("about 960 clients"), std::string::npos) << text;
}

TEST(OpenFileLimit, RaisingLeavesTheSoftLimitAtTheHardOne) {
  const TOpenFileLimit limit = RaiseOpenFileLimit();
  ASSERT_EQ(limit.Error, "");
  EXPECT_EQ(limit.Soft, limit.Hard);
  EXPECT_EQ(CurrentOpenFileLimit().Soft, limit.Soft);
}

}  // namespace
