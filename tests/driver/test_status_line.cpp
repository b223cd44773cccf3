// The status line decides what a response is: a 2xx goes through the dialogue, any other
// code is an HTTP error under its code, and a head that is no HTTP/1.x status line is no
// reply at all.
#include <gtest/gtest.h>

#include "driver/StatusLine.h"

namespace {

TEST(StatusLine, TheCodeDecidesAndOnlyHttp1StatusLinesAreReplies) {
  struct Case {
    const char* head;
    TStatusKind kind;
    uint16_t code;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", TStatusKind::Success, 200},
      {"HTTP/1.0 204 No Content\r\n\r\n", TStatusKind::Success, 204},
      {"HTTP/1.1 299\r\n\r\n", TStatusKind::Success, 299},  // no reason phrase
      {"HTTP/1.1 200", TStatusKind::Success, 200},           // the head cut right after the code
      {"\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", TStatusKind::Success, 200},  // blank lines left behind a body
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", TStatusKind::HttpError, 503},
      {"HTTP/1.1 404 Not Found\r\n\r\n", TStatusKind::HttpError, 404},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", TStatusKind::HttpError, 500},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", TStatusKind::HttpError, 302},
      {"HTTP/1.1 100 Continue\r\n\r\n", TStatusKind::HttpError, 100},
      {"HTTP/1.1 199 x\r\n\r\n", TStatusKind::HttpError, 199},
      {"HTTP/1.1 300 x\r\n\r\n", TStatusKind::HttpError, 300},
      {"", TStatusKind::NotHttp, 0},
      {"\r\n\r\n", TStatusKind::NotHttp, 0},
      {"garbage garbage garbage\r\n\r\n", TStatusKind::NotHttp, 0},
      {"http/1.1 200 OK\r\n\r\n", TStatusKind::NotHttp, 0},  // the protocol name is case-sensitive
      {"HTTP/2 200\r\n\r\n", TStatusKind::NotHttp, 0},
      {"HTTP/1.1 20 OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"HTTP/1.1 2000 OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"HTTP/1.1  200 OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"HTTP/1.1 2x0 OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"HTTP/1.x 200 OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"OK\r\n\r\n", TStatusKind::NotHttp, 0},
      {"ICY 200 OK\r\n\r\n", TStatusKind::NotHttp, 0},
  };
  for (const Case& c : cases) {
    const TResponseStatus status = ReadResponseStatus(c.head);
    EXPECT_EQ(status.Kind, c.kind) << c.head;
    EXPECT_EQ(status.Code, c.code) << c.head;
  }
}

}  // namespace
