/*
 * Turns a publish request body into an info text and an optional ID, or into a refusal with its
 * reason. The body is trimmed, then read as a comma list; the text and the ID are then checked.
 */
#include "sim/PublishBody.h"

#include "driver/CommaList.h"
#include "driver/NameValueLines.h"
#include "driver/TextLines.h"

namespace {
// The view is built with length 3 so the zero byte is searched too; a plain "\r\n\0" would stop at
// the zero.
bool FitsOneLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool IsAcknowledgeableId(std::string_view id) {
  if (id.empty()) return false;
  for (char ch : id) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Code 32 and below covers the blank and every control character; each of the others would
    // break an "id=time" list item.
    if (c <= 32 || c == ',' || c == '"' || c == '=') return false;
  }
  return true;
}

PublishBody Refused(std::string why) {
  PublishBody out;
  out.error = std::move(why);
  return out;
}
}  // namespace

PublishBody ParsePublishBody(std::string_view body) {
  // Trimmed as clients trim a response body.
  const std::string_view trimmed = TrimControls(body);
  PublishBody out;
  const TTextList items = ParseCommaList(trimmed);
  // Presence, not value, decides the form: "Info=" with nothing after it is refused as "no info
  // text" rather than read as a plain body.
  if (IndexOfName(items, "Info") >= 0) {
    out.text = ValueOfName(items, "Info");
    if (IndexOfName(items, "ID") >= 0) {
      out.idText = ValueOfName(items, "ID");
      if (!IsAcknowledgeableId(out.idText))
        return Refused("the ID must be one or more characters other than blanks, control characters, ',', '\"' and '='");
    }
  } else {
    out.text = std::string(trimmed);
  }
  if (out.text.empty()) return Refused("no info text");
  if (!FitsOneLine(out.text)) return Refused("the info text holds a line break or a zero byte");
  out.valid = true;
  return out;
}
