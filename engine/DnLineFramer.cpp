#include "engine/DnLineFramer.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "util/FastStrings.h"

namespace {
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int DigitValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
}  // namespace

int64_t ParseContentLength(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int base = 10;
  if (i < value.size() && (value[i] == '$' || value[i] == 'x' || value[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= value.size()) return 0;
  int64_t result = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    const bool digit = base == 10 ? (c >= '0' && c <= '9') : IsHexDigit(c);
    if (!digit) return 0;
    result = result * base + DigitValue(c);
    if (result > INT32_MAX + int64_t{negative ? 1 : 0}) return 0;  // overflow of a 32-bit integer
  }
  return negative ? -result : result;
}

int64_t HeadContentLength(std::string_view head) {
  // The value is the text after "content-length:" (any letter case) up to the CR LF that ends
  // the first line holding that name, taken after the name's last occurrence in that line.
  // Every reply's head is read this way, so the scan goes from colon to colon instead of
  // folding every byte: the name is found only where a colon ends it.
  static constexpr std::string_view kName = "CONTENT-LENGTH:";
  const auto& fold = FoldTable();
  size_t lineStart = 0;
  for (;;) {
    const size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) return 0;
    for (size_t colon = lineEnd; colon >= lineStart + kName.size();) {
      colon = head.rfind(':', colon - 1);
      if (colon == std::string_view::npos || colon + 1 < lineStart + kName.size()) break;
      const size_t start = colon + 1 - kName.size();
      size_t k = 0;
      while (k < kName.size() && fold[static_cast<uint8_t>(head[start + k])] == static_cast<uint8_t>(kName[k])) ++k;
      if (k == kName.size()) return ParseContentLength(head.substr(colon + 1, lineEnd - colon - 1));
    }
    lineStart = lineEnd + 2;
  }
}

TDnLineFramer::TDnLineFramer(std::string_view terminator, size_t maxHeadBytes, int64_t maxContentLength)
    : maxHeadBytes_(maxHeadBytes), maxContentLength_(maxContentLength) {
  SetTerminator(terminator);
}

void TDnLineFramer::SetTerminator(std::string_view terminator) {
  if (terminator.size() > kMaxTerminator) throw std::length_error("line terminator too long");
  terminator.copy(terminator_, terminator.size());
  terminatorSize_ = static_cast<uint8_t>(terminator.size());
}

void TDnLineFramer::Reset() {
  text_.clear();
  rest_.clear();
  headEnd_ = -1;
  searched_ = 0;
  zeroSeen_ = false;
  contentLength_ = 0;
}

void TDnLineFramer::SetBounds(size_t maxHeadBytes, int64_t maxContentLength) {
  maxHeadBytes_ = maxHeadBytes;
  maxContentLength_ = maxContentLength;
}

int32_t TDnLineFramer::FindEnd(const uint8_t* text, int32_t length) const {
  const std::string_view terminator = Terminator();
  if (length <= 0 || terminator.empty()) return -1;
  const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
  const size_t limit = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : static_cast<size_t>(length);
  const size_t at = std::string_view(reinterpret_cast<const char*>(text), limit).find(terminator);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at + terminator.size());
}

TDnLineFramer::TOutcome TDnLineFramer::Finish(TOutcome outcome, size_t cut) {
  rest_.assign(text_, cut, std::string::npos);
  text_.resize(cut);
  return outcome;
}

int32_t TDnLineFramer::FindEndInNewBytes() {
  const std::string_view terminator = Terminator();
  if (zeroSeen_ || terminator.empty()) return -1;
  // A terminator not found before may still end in the new bytes: step back over all but
  // one of its bytes.
  const size_t from = searched_ >= terminator.size() ? searched_ - (terminator.size() - 1) : 0;
  const size_t zero = text_.find('\0', searched_);
  zeroSeen_ = zero != std::string::npos;
  const size_t limit = zeroSeen_ ? zero : text_.size();
  searched_ = text_.size();
  const size_t at = std::string_view(text_).substr(0, limit).find(terminator, from);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at + terminator.size());
}

TDnLineFramer::TOutcome TDnLineFramer::Add(const char* data, size_t count) {
  text_.append(data, count);
  if (headEnd_ < 0) {
    headEnd_ = FindEndInNewBytes();
    if (headEnd_ < 0) {
      if (maxHeadBytes_ != 0 && text_.size() >= maxHeadBytes_) return Finish(foTooLong, text_.size());
      return foNeedMore;
    }
    // The field is read from the head only: body bytes are never taken for a header field.
    contentLength_ = HeadContentLength(std::string_view(text_).substr(0, static_cast<size_t>(headEnd_)));
    if (maxContentLength_ != 0 && contentLength_ > maxContentLength_)
      return Finish(foTooLong, static_cast<size_t>(headEnd_));
  }
  if (int64_t{headEnd_} + contentLength_ > static_cast<int64_t>(text_.size())) return foNeedMore;
  return Finish(foComplete, static_cast<size_t>(headEnd_));
}
