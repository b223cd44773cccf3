/*
 * Trims bytes 0 to 32 from the ends of text and splits text into lines.
 */
#include "driver/TextLines.h"

namespace {
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string_view TrimLeadingControls(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsControlOrBlank(text[begin])) ++begin;
  return text.substr(begin);
}

std::string_view TrimControls(std::string_view text) {
  text = TrimLeadingControls(text);
  size_t end = text.size();
  while (end > 0 && IsControlOrBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

TTextList SplitLines(std::string_view text) {
  // Everything from the first NUL on is ignored.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  TTextList lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    // CR LF, a lone CR or a lone LF each end one line, so "a\r\n\r\nb" gives "a", "" and "b", and
    // a final line end adds no empty line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}
