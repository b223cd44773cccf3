// The body the server drops after a request head is the body the engine's header reader
// waited for: otherwise the next request would be read from inside that body, or from past
// the start of the next request.
#include <gtest/gtest.h>

#include <string>

#include "engine/DnHttpRequest.h"
#include "engine/DnLineFramer.h"
#include "sim/HttpRequestHead.h"

namespace {

TEST(RequestBodyLength, TheHeadAnnouncesWhatTheReaderWaitedFor) {
  struct Case {
    std::string fields;
    int64_t body;
  };
  const Case cases[] = {
      {"Content-Length: 3\r\n", 3},
      {"content-LENGTH:3\r\n", 3},
      {"Content-Length: 0x3\r\n", 3},       // the reader's hex forms
      {"Content-Length: $a\r\n", 10},
      {"Content-Length: 3\r\nContent-Length: 5\r\n", 3},  // the first field counts
      {"Content-Length: 3 \r\n", 0},        // a trailing blank is no number
      {"Content-Length: -5\r\n", 0},
      {"Content-Length: 12abc\r\n", 0},
      {"X-Note: content-length: 4\r\n", 4},  // the reader finds the name anywhere in the head
      {"Host: x\r\n", 0},
  };
  const std::string next = "Get /next HTTP/1.1\r\n\r\n";
  for (const Case& c : cases) {
    const std::string head = "Get /ClientRegister?UID=a HTTP/1.1\r\n" + c.fields + "\r\n";
    const std::string stream = head + std::string(static_cast<size_t>(c.body), '\r') + next;
    TDnLineFramer reader("\r\n\r\n", TDnReadHttpHeader::kMaxHeaderBytes, TDnReadHttpHeader::kMaxContentLength);
    ASSERT_EQ(reader.Add(stream.data(), stream.size()), TDnLineFramer::foComplete) << c.fields;
    ASSERT_EQ(reader.Text(), head);

    const HttpRequestHead parsed = ParseRequestHead(reader.Text());
    EXPECT_TRUE(parsed.valid) << c.fields;
    EXPECT_EQ(parsed.contentLength, c.body) << c.fields;
    // Dropping the announced body leaves the next request at the front.
    EXPECT_EQ(reader.Rest().substr(static_cast<size_t>(parsed.contentLength)), next) << c.fields;
  }
}

}  // namespace
