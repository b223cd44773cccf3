// Line and header reads over real loopback connections: terminators split across receives,
// bodies announced by content-length, read-ahead between requests, and the bounds that keep
// a misbehaving peer from growing a client's memory.
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine/DnHttpRequest.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnTcpRequests.h"
#include "platform/Clock.h"

#include "tcp_test_rig.h"

namespace {

class Reads : public TcpEngineRig {
protected:
  void ReadLine(IDnChannel* channel, void* key = nullptr) {
    auto request = DnMake<TDnTcpLineRequest>(channel, key, static_cast<IDnTcpLineHandler*>(&tcp), 1024);
    channel->RunRequest(request.get());
  }
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
};

TEST_F(Reads, LineSplitOverThreeReceives) {
  int peer = -1;
  auto channel = Connect(peer);
  ReadLine(channel.get());
  PeerSend(peer, "ab");
  Pause();
  PeerSend(peer, "c\r");
  Pause();
  PeerSend(peer, "\nrest");
  ASSERT_TRUE(log.WaitCount(1, "line"));
  auto line = log.Of("line")[0];
  EXPECT_EQ(line.text, "abc\r\n");
  EXPECT_TRUE(line.eol);
  EXPECT_EQ(line.readAhead, "rest");
  ::close(peer);
}

TEST_F(Reads, TwoLinesInOneReceiveSecondServedFromReadAhead) {
  int peer = -1;
  auto channel = Connect(peer);
  ReadLine(channel.get(), reinterpret_cast<void*>(1));
  ReadLine(channel.get(), reinterpret_cast<void*>(2));
  PeerSend(peer, "one\r\ntwo\r\n");
  ASSERT_TRUE(log.WaitCount(2, "line"));
  auto lines = log.Of("line");
  ASSERT_EQ(lines.size(), 2u);
  // Each read gets the line of its turn; the two handlers are two work items, which two
  // workers may run in either order.
  std::sort(lines.begin(), lines.end(), [](const SeenEvent& a, const SeenEvent& b) { return a.key < b.key; });
  EXPECT_EQ(lines[0].key, reinterpret_cast<void*>(1));
  EXPECT_EQ(lines[0].text, "one\r\n");
  EXPECT_EQ(lines[1].key, reinterpret_cast<void*>(2));
  EXPECT_EQ(lines[1].text, "two\r\n");
  ::close(peer);
}

TEST_F(Reads, ReadAheadLongerThanMaxSizeIsTakenInSteps) {
  int peer = -1;
  auto channel = Connect(peer);
  const std::string first = std::string(3000, 'a') + "\r\n";
  const std::string second = std::string(2500, 'b') + "\r\n";
  PeerSend(peer, first + second);
  ReadLine(channel.get(), reinterpret_cast<void*>(1));
  ASSERT_TRUE(log.WaitCount(1, "line"));
  ReadLine(channel.get(), reinterpret_cast<void*>(2));
  ASSERT_TRUE(log.WaitCount(2, "line"));
  auto lines = log.Of("line");
  EXPECT_EQ(lines[0].text, first);
  EXPECT_EQ(lines[1].text, second);
  ::close(peer);
}

struct HeaderCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one after another with a pause between
  std::string header;               // what OnHttpHeader delivers
  std::string readAhead;            // what stays in the channel's read-ahead
};

class HeaderReads : public Reads, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderReads, DeliversTheHeaderAndLeavesTheBody) {
  const HeaderCase& c = GetParam();
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  for (const std::string& piece : c.pieces) {
    PeerSend(peer, piece);
    Pause();
  }
  ASSERT_TRUE(log.WaitCount(1, "header"));
  auto header = log.Of("header")[0];
  EXPECT_EQ(header.text, c.header);
  EXPECT_TRUE(header.eol);
  EXPECT_EQ(header.readAhead, c.readAhead);
  EXPECT_EQ(Object(channel.get())->LastLine(), c.header);
  EXPECT_EQ(log.Count(), 1u);
  ::close(peer);
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
const std::string kCapsHead = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\n";
const std::string kPlainHead = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
const std::string kOddLength = "HTTP/1.1 200 OK\r\nContent-Length: 5 \r\n\r\n";
const std::string kHexLength = "HTTP/1.1 200 OK\r\ncontent-length: $a\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Framing, HeaderReads,
    ::testing::Values(
        HeaderCase{"HeaderAndBodyInOneReceive", {kHead + "hello"}, kHead, "hello"},
        HeaderCase{"CapitalFieldName", {kCapsHead + "hello"}, kCapsHead, "hello"},
        HeaderCase{"BodyArrivesLater", {kHead + "he", "l", "lo"}, kHead, "hello"},
        HeaderCase{"BlankLineSplitAcrossReceives", {kHead.substr(0, kHead.size() - 3), kHead.substr(kHead.size() - 3) + "hello"}, kHead, "hello"},
        HeaderCase{"TwoResponsesBackToBack", {kHead + "hello" + kHead + "world"}, kHead, "hello" + kHead + "world"},
        HeaderCase{"NoLengthCompletesAtTheBlankLine", {kPlainHead + "tail"}, kPlainHead, "tail"},
        HeaderCase{"TrailingBlankMakesTheLengthZero", {kOddLength + "hello"}, kOddLength, "hello"},
        HeaderCase{"HexLength", {kHexLength + "0123456789"}, kHexLength, "0123456789"},
        HeaderCase{"HeaderLongerThanMaxSize", {"HTTP/1.1 200 OK\r\nX: " + std::string(3000, 'v') + "\r\n\r\n"},
                   "HTTP/1.1 200 OK\r\nX: " + std::string(3000, 'v') + "\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A response is stamped when its last bytes come in, on the completion path, so the time its
// handler then waits for a worker is not counted as the server's. A response that was already
// in the read-ahead arrived with the receive that brought it, however late it is read.
TEST_F(Reads, ArrivalIsStampedByTheReceiveThatBroughtTheBytes) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(1), 1024);
  PeerSend(peer, kHead + "hel");
  Pause();
  const uint64_t beforeLast = platform::MonotonicMicros();
  PeerSend(peer, "lo" + kHead + "world");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  const uint64_t handled = platform::MonotonicMicros();
  const uint64_t first = log.Of("header")[0].received;
  EXPECT_GE(first, beforeLast);  // the last piece's receive, not the first's
  EXPECT_LE(first, handled);

  Object(channel.get())->TakeReadAhead(5);  // the body, as the driver takes it
  Pause();
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(2), 1024);
  ASSERT_TRUE(log.WaitCount(2, "header"));
  EXPECT_EQ(log.Of("header")[1].received, first);
  ::close(peer);
}

TEST_F(Reads, BodyNotCompleteKeepsTheRequestReading) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  PeerSend(peer, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1234");
  Pause();
  Pause();
  EXPECT_EQ(log.Count(), 0u);
  PeerSend(peer, "567890");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  EXPECT_EQ(log.Of("header")[0].readAhead, "1234567890");
  ::close(peer);
}

TEST_F(Reads, SecondResponseIsServedFromReadAhead) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(1), 1024);
  PeerSend(peer, kHead + "hello" + kHead + "world");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  // As the driver does: take the body, then ask for the next header.
  EXPECT_EQ(Object(channel.get())->TakeReadAhead(5), "hello");
  http.RequestHttpHeader(channel.get(), reinterpret_cast<void*>(2), 1024);
  ASSERT_TRUE(log.WaitCount(2, "header"));
  auto second = log.Of("header")[1];
  EXPECT_EQ(second.key, reinterpret_cast<void*>(2));
  EXPECT_EQ(second.text, kHead);
  EXPECT_EQ(second.readAhead, "world");
  ::close(peer);
}

TEST_F(Reads, PeerClosingMidHeaderReportsClientClose) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  PeerSend(peer, "HTTP/1.1 200 OK\r\nServer:");
  ::close(peer);
  ASSERT_TRUE(log.WaitCount(1, "clientClose"));
  EXPECT_EQ(log.Count(), 1u);
}

// After a reply that took all the socket held, the next read waits for the socket's next
// readable edge without trying. A peer's close raises no edge of its own once reported, so
// whether it was reported before the last reply was read or comes while the next read waits,
// that read must hear of it.
TEST_F(Reads, APeerThatClosesAfterItsReplyIsHeardByTheNextRead) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  size_t round = 0;
  for (const bool closeWithReply : {true, false}) {
    SCOPED_TRACE(closeWithReply ? "a reply and the close, both reported before they are read"
                                : "the close while the next read waits");
    ++round;
    int peer = -1;
    auto channel = Connect(peer);
    http.RequestHttpHeader(channel.get(), nullptr, 1024);
    Pause();  // the read waits on the socket: it is watched from now on
    PeerSend(peer, reply);
    ASSERT_TRUE(log.WaitCount(2 * round - 1, "header"));
    if (closeWithReply) {
      PeerSend(peer, reply);
      ::close(peer);
      Pause();  // reported while no read is issued
      http.RequestHttpHeader(channel.get(), nullptr, 1024);
      ASSERT_TRUE(log.WaitCount(2 * round, "header"));
      http.RequestHttpHeader(channel.get(), nullptr, 1024);
    } else {
      http.RequestHttpHeader(channel.get(), nullptr, 1024);
      Pause();
      ::close(peer);
    }
    ASSERT_TRUE(log.WaitCount(round, "clientClose", 5));
    tcp.Close(channel.get(), nullptr, true);
    ASSERT_TRUE(log.WaitCount(round, "close"));
  }
}

TEST_F(Reads, ZeroByteInTheHeaderHidesTheBlankLine) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  PeerSend(peer, std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27));
  Pause();
  EXPECT_EQ(log.Count(), 0u);
  ::close(peer);
  ASSERT_TRUE(log.WaitCount(1, "clientClose"));
  EXPECT_EQ(log.Count(), 1u);
}

TEST_F(Reads, EndlessHeaderStopsAtTheCap) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() < TDnReadHttpHeader::kMaxHeaderBytes + 4096) endless += "X-Filler: 0123456789abcdef\r\n";
  PeerSend(peer, endless);
  ASSERT_TRUE(log.WaitCount(1, "header"));
  auto header = log.Of("header")[0];
  EXPECT_FALSE(header.eol);
  EXPECT_GE(header.text.size(), TDnReadHttpHeader::kMaxHeaderBytes);
  EXPECT_LT(header.text.size(), TDnReadHttpHeader::kMaxHeaderBytes + 2048);
  ::close(peer);
}

TEST_F(Reads, HugeContentLengthStopsAtTheCap) {
  int peer = -1;
  auto channel = Connect(peer);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n";
  PeerSend(peer, head + "partial");
  ASSERT_TRUE(log.WaitCount(1, "header"));
  auto header = log.Of("header")[0];
  EXPECT_FALSE(header.eol);
  EXPECT_EQ(header.text, head);
  ::close(peer);
}

TEST(ContentLengthValue, ParsesLikeTheServerWritesIt) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{" 42", 42},   {"42", 42},     {"  +7", 7},  {" -3", -3},          {" $1f", 31},
               {" 0x10", 16}, {" X10", 16},   {"", 0},      {" 42 ", 0},          {" 4x2", 0},
               {" ", 0},      {" 0x", 0},     {" 2147483647", 2147483647},       {" 2147483648", 0},
               {" -2147483648", -2147483648LL}, {" 99999999999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseContentLength(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
