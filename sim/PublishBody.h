// The body of a publish request (POST /publish): what info to publish, and under which ID.
//
// The body is trimmed of leading and trailing characters with codes 0 to 32. When it reads
// as a comma list (as info lines are read) holding an Info item, that item's value is the
// text and an ID item, when there is one, the ID; otherwise the whole trimmed body is the
// text and the server picks the ID. Item names are compared without regard to case, as
// clients compare them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Larger bodies are refused unread: an info is one line, not a document.
inline constexpr int64_t kMaxPublishBodyBytes = 64 * 1024;

struct PublishBody {
  bool valid = false;
  std::string text;    // the info's "Info" value
  std::string idText;  // the ID asked for; empty: the server's next number
  std::string error;   // why the body is not valid, in words
};

// Not valid: an empty text; a text holding a line break or a zero byte (an info travels
// as one line); an ID that is empty or holds a character with code 0 to 32, a comma, a
// double quote or "=" (clients acknowledge an ID as an "id=time" list item).
PublishBody ParsePublishBody(std::string_view body);
