// The framing rule on its own: the outcome must not depend on how the stream was cut into
// receives, and the bounds must hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/DnLineFramer.h"
#include "util/FastStrings.h"

using namespace std::string_literals;

namespace {

struct Framed {
  TDnLineFramer::TOutcome outcome;
  std::string text, rest;
  size_t consumed;  // bytes fed until the outcome was final
};

Framed FeedInPieces(TDnLineFramer framer, const std::string& stream, size_t piece) {
  size_t at = 0;
  while (at < stream.size()) {
    const size_t n = std::min(piece, stream.size() - at);
    const auto outcome = framer.Add(stream.data() + at, n);
    at += n;
    if (outcome != TDnLineFramer::foNeedMore) return {outcome, framer.Text(), framer.Rest(), at};
  }
  return {TDnLineFramer::foNeedMore, framer.Text(), "", at};
}

TEST(LineFramer, OutcomeDoesNotDependOnHowTheStreamIsCut) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n";
  const std::string stream = head + "payload" + "HTTP/1.1 200 OK\r\n\r\n";
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    const Framed f = FeedInPieces(TDnLineFramer("\r\n\r\n"), stream, piece);
    ASSERT_EQ(f.outcome, TDnLineFramer::foComplete) << "piece " << piece;
    EXPECT_EQ(f.text, head) << "piece " << piece;
    // What was fed beyond the head comes back, in order, whatever the cut.
    EXPECT_EQ(f.text + f.rest, stream.substr(0, f.consumed)) << "piece " << piece;
    EXPECT_GE(f.consumed, head.size() + 7) << "piece " << piece;
  }
}

TEST(LineFramer, BoundsEndTheMessageAsTooLong) {
  TDnLineFramer endless("\r\n\r\n", 100, 1000);
  std::string junk(150, 'x');
  const Framed a = FeedInPieces(endless, junk, 30);
  EXPECT_EQ(a.outcome, TDnLineFramer::foTooLong);
  EXPECT_EQ(a.text.size(), 120u);  // stops at the first receive that reaches the bound
  EXPECT_EQ(a.rest, "");

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n";
  const Framed b = FeedInPieces(TDnLineFramer("\r\n\r\n", 100, 1000), head + "abc", 1024);
  EXPECT_EQ(b.outcome, TDnLineFramer::foTooLong);
  EXPECT_EQ(b.text, head);
  EXPECT_EQ(b.rest, "abc");
}

TEST(LineFramer, FieldInTheBodyIsNotTakenForTheHeads) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const Framed f = FeedInPieces(TDnLineFramer("\r\n\r\n"), head + "Content-Length: 99\r\n", 4096);
  EXPECT_EQ(f.outcome, TDnLineFramer::foComplete);
  EXPECT_EQ(f.text, head);
  EXPECT_EQ(f.rest, "Content-Length: 99\r\n");
}

TEST(LineFramer, ZeroByteHidesTheTerminator) {
  TDnLineFramer framer("\r\n");
  EXPECT_EQ(FeedInPieces(framer, std::string("ab\0\r\n", 5), 5).outcome, TDnLineFramer::foNeedMore);
}

}  // namespace

// The field's value is read from every reply's head by a scan from colon to colon; it must
// give what the general wildcard extraction gives for the pattern "content-length:?" + CR LF,
// whatever the head: names in any case, several per line or per head, names cut by a line
// end, values without a line end, bytes of every value.
TEST(HeadContentLength, AgreesWithTheWildcardExtractionOnArbitraryHeads) {
  const std::vector<std::string> pieces = {"content-length:", "Content-Length:", "CONTENT-length:", "content-length",
                                           ":", "\r\n", "\r", "\n", " ", "12", "0x1f", "-3", "x", "\xe9\xff", "\0"s,
                                           "ength:", "content-", "Host: a:b"};
  std::mt19937 random(20261213);
  for (int round = 0; round < 20000; ++round) {
    std::string head;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) head += pieces[random() % pieces.size()];
    const int64_t expected = ParseContentLength(ExtractWildcard("content-length:?\r\n", head, "?"));
    ASSERT_EQ(HeadContentLength(head), expected) << "head: " << ::testing::PrintToString(head);
  }
  EXPECT_EQ(HeadContentLength("HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\ncontent-length: 9\r\n\r\n"), 7);
  EXPECT_EQ(HeadContentLength("HTTP/1.1 200 OK\r\ncontent-length: 5 Content-Length: 6\r\n\r\n"), 6);
  EXPECT_EQ(HeadContentLength("HTTP/1.1 200 OK\r\nContent-Length: 4"), 0);  // no line end: no value
}
