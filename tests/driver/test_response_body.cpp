// Which of the bytes held after a response head are that response's body.
#include <gtest/gtest.h>

#include "driver/ResponseBody.h"

namespace {

TEST(ResponseBody, TheAnnouncedLengthIsTakenAndTheRestLeftForTheNextReply) {
  struct Case {
    std::string head;
    size_t held, expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 2, 2},
      // A pushed reply right behind: only the announced two bytes.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 60, 2},
      {"HTTP/1.1 200 OK\r\ncontent-LENGTH:10\r\n\r\n", 25, 10},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 40, 0},
      // A value the header reader reads as 0 (a trailing blank) is 0 here too.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5 \r\n\r\n", 40, 0},
      // Without the field the reply's body is whatever came with it, as before.
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 17, 17},
      {"HTTP/1.1 200 OK\r\n\r\n", 0, 0},
      // Never more than is held.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 30, 30},
  };
  for (const Case& c : cases) EXPECT_EQ(ResponseBodyLength(c.head, c.held), c.expected) << c.head << c.held;
}

}  // namespace
