// The time text every info is acknowledged with is written digit by digit on the hot path; it
// must stay what the general date formatter makes of "dd.mm.yyyy hh:nn:ss" for any date and
// locale separator, including the years that need padding and those it leaves to the formatter.
#include <gtest/gtest.h>

#include "driver/InfoAcknowledgement.h"
#include "platform/LocaleFormats.h"

TEST(AcknowledgementTime, IsWhatTheDateFormatterMakesOfItsPattern) {
  struct Case {
    platform::LocalDateTime t;
    char timeSeparator;
  };
  const Case cases[] = {
      {{2026, 12, 6, 9, 5, 7, 123, 0}, ':'},
      {{2026, 1, 31, 23, 59, 59, 999, 6}, '.'},
      {{999, 7, 4, 0, 0, 0, 0, 0}, ':'},    // a year below 1000 is padded to four digits
      {{12345, 7, 4, 12, 0, 1, 0, 0}, ':'},  // a fifth digit: the formatter's own text
      {{1, 1, 1, 1, 1, 1, 1, 1}, '-'},
  };
  for (const Case& c : cases) {
    platform::LocaleFormats formats;
    formats.timeSeparator = c.timeSeparator;
    EXPECT_EQ(AcknowledgementTimeText(c.t, formats), platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", c.t, formats))
        << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
  EXPECT_EQ(AcknowledgementTimeText({2026, 12, 6, 9, 5, 7, 0, 0}, platform::LocaleFormats{}), "06.12.2026 09:05:07");
}
