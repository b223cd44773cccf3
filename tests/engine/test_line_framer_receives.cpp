// The framer searches each receive's bytes once: a terminator that straddles receives, and a
// zero byte in an earlier receive that hides a later terminator, must come out as when the
// whole text is searched at once.
#include <gtest/gtest.h>

#include <string>

#include "engine/DnHttpRequest.h"
#include "engine/DnLineFramer.h"

namespace {

TDnLineFramer HttpFramer() {
  return TDnLineFramer("\r\n\r\n", TDnReadHttpHeader::kMaxHeaderBytes, TDnReadHttpHeader::kMaxContentLength);
}

TEST(LineFramerReceives, TerminatorSplitAtEveryPointOverThreeReceives) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  const std::string stream = head + "okNEXT";
  const size_t markerAt = head.size() - 4;
  for (size_t a = markerAt - 1; a <= head.size(); ++a) {
    for (size_t b = a; b <= head.size() + 2; ++b) {
      TDnLineFramer framer = HttpFramer();
      EXPECT_EQ(framer.Add(stream.data(), a), TDnLineFramer::foNeedMore);
      const auto second = framer.Add(stream.data() + a, b - a);
      const auto third = second == TDnLineFramer::foNeedMore
                             ? framer.Add(stream.data() + b, stream.size() - b)
                             : second;
      ASSERT_EQ(third, TDnLineFramer::foComplete) << a << "/" << b;
      EXPECT_EQ(framer.Text(), head) << a << "/" << b;
      EXPECT_EQ(framer.Text() + framer.Rest(), stream.substr(0, framer.Text().size() + framer.Rest().size()));
    }
  }
}

TEST(LineFramerReceives, ZeroByteInAnEarlierReceiveHidesTheTerminatorForGood) {
  TDnLineFramer framer("\r\n\r\n", 64, 0);
  EXPECT_EQ(framer.Add("GET / HTTP/1.1\r\nX: a", 20), TDnLineFramer::foNeedMore);
  EXPECT_EQ(framer.Add("\0b\r\n", 4), TDnLineFramer::foNeedMore);
  EXPECT_EQ(framer.Add("\r\n", 2), TDnLineFramer::foNeedMore);  // the end, behind the zero
  const std::string filler(40, 'x');
  EXPECT_EQ(framer.Add(filler.data(), filler.size()), TDnLineFramer::foTooLong);
  EXPECT_EQ(framer.Text().size(), 66u);

  // Reset forgets the zero: the same head without it completes.
  framer.Reset();
  EXPECT_EQ(framer.Add("GET / HTTP/1.1\r\n", 16), TDnLineFramer::foNeedMore);
  EXPECT_EQ(framer.Add("\r\n", 2), TDnLineFramer::foComplete);
}

TEST(LineFramerReceives, HeadDrippedAByteAtATimeUpToTheBound) {
  // The longest head the bound lets through, then one byte too many.
  const std::string line = "X-Filler: " + std::string(TDnReadHttpHeader::kMaxHeaderBytes - 4 - 10 - 17, 'f');
  const std::string head = "HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n";
  ASSERT_EQ(head.size(), TDnReadHttpHeader::kMaxHeaderBytes);
  TDnLineFramer framer = HttpFramer();
  TDnLineFramer::TOutcome outcome = TDnLineFramer::foNeedMore;
  size_t fed = 0;
  while (outcome == TDnLineFramer::foNeedMore && fed < head.size()) outcome = framer.Add(&head[fed++], 1);
  // The blank line arrives with the byte that reaches the bound: the head is whole.
  EXPECT_EQ(outcome, TDnLineFramer::foComplete);
  EXPECT_EQ(fed, head.size());
  EXPECT_EQ(framer.Text(), head);

  TDnLineFramer longer = HttpFramer();
  const std::string tooLong = "HTTP/1.1 200 OK\r\nX: " + line + "\r\n\r\n";
  outcome = TDnLineFramer::foNeedMore;
  fed = 0;
  while (outcome == TDnLineFramer::foNeedMore && fed < tooLong.size()) outcome = longer.Add(&tooLong[fed++], 1);
  EXPECT_EQ(outcome, TDnLineFramer::foTooLong);
  EXPECT_EQ(fed, TDnReadHttpHeader::kMaxHeaderBytes);
}

}  // namespace
