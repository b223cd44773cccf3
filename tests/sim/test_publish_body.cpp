// What a publish request's body asks for: an info line's items or plain text, and the
// bodies refused because no client could be sent or acknowledge what they ask for.
#include <gtest/gtest.h>

#include <string>

#include "sim/PublishBody.h"

namespace {

TEST(PublishBody, ItemsOrPlainText) {
  struct Case {
    std::string body, text, id;
  };
  const Case cases[] = {
      {"Server down for maintenance", "Server down for maintenance", ""},
      {" \r\n\tServer down\r\n\r\n", "Server down", ""},  // trimmed, as a file sent with its line end
      {"\"Info=Disk full\",ID=disk-7", "Disk full", "disk-7"},
      {"id=9,info=Alarm", "Alarm", "9"},  // names in any case and order, as clients read them
      {"Info=Alarm", "Alarm", ""},
      {"Info=Alarm,ID=7,ID=8", "Alarm", "7"},  // the first of a name counts, as for clients
      // A line as the server sends it publishes the same info again under its own ID.
      {"\"Info=Simulated info 3\",ID=3,\"NOW=13.12.2026 15:40:01\",Published=1797176401123", "Simulated info 3", "3"},
      // Blanks part items: an unquoted text keeps only its first word.
      {"Info=Disk full,ID=4", "Disk", "4"},
      // No Info item: the whole body is the text, even with commas or an ID item in it.
      {"Hello, world", "Hello, world", ""},
      {"ID=5", "ID=5", ""},
  };
  for (const Case& c : cases) {
    const PublishBody parsed = ParsePublishBody(c.body);
    EXPECT_TRUE(parsed.valid) << c.body << ": " << parsed.error;
    EXPECT_EQ(parsed.text, c.text) << c.body;
    EXPECT_EQ(parsed.idText, c.id) << c.body;
  }
}

TEST(PublishBody, RefusedBodies) {
  const std::string refused[] = {
      "",
      " \r\n\t ",
      "Info=",
      "Info=,ID=3",
      "line one\r\nline two",                   // an info travels as one line
      "\"Info=line one\r\nline two\",ID=3",
      std::string("before\0after", 12),
      "Info=Alarm,ID=",
      "Info=Alarm,ID=a=b",                      // acknowledged as "a=b=time": read back as "a"
      "Info=Alarm,\"ID=a b\"",
      "Info=Alarm,\"ID=a,b\"",
      "Info=Alarm,\"ID=a\"\"b\"",
  };
  for (const std::string& body : refused) {
    const PublishBody parsed = ParsePublishBody(body);
    EXPECT_FALSE(parsed.valid) << body;
    EXPECT_FALSE(parsed.error.empty()) << body;
  }
}

}  // namespace
