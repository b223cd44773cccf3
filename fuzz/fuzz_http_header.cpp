// The header reader's completion rule on an arbitrary byte stream cut at arbitrary points
// into receives. Message after message, the framer's outcome, the delivered head, the bytes
// it leaves for the read-ahead and the two bounds are checked against a plain reading of
// the rule written out below.
//
// Input: byte 0 picks the largest receive (low 3 bits), small bounds (bit 3) and a filler
// run in front of the stream that crosses the real head bound (bit 4), made of short lines
// (bit 5); bytes 1-2 size the small bounds or the filler; bytes 3-6 seed the cuts; byte 7 is
// the filler byte; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/DnHttpRequest.h"
#include "engine/DnLineFramer.h"

namespace {

const std::string kEnd = "\r\n\r\n";
const std::string kField = "content-length:";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool FieldAt(const std::string& s, size_t at) {
  for (size_t k = 0; k < kField.size(); ++k)
    if (Lower(s[at + k]) != kField[k]) return false;
  return true;
}

// Offset just past the first blank line within the first b bytes, or -1; a zero byte
// before it hides it.
int64_t HeadEnd(const std::string& s, size_t b) {
  for (size_t i = 0; i + kEnd.size() <= b; ++i) {
    if (s[i] == '\0') return -1;
    if (s.compare(i, kEnd.size(), kEnd) == 0) return static_cast<int64_t>(i + kEnd.size());
  }
  return -1;
}

// The field's raw value: the first CR LF that has a field name ending before it decides,
// and the value runs from the nearest such name to it.
std::string FieldValue(const std::string& head) {
  size_t first = 0;
  while (first + kField.size() <= head.size() && !FieldAt(head, first)) ++first;
  if (first + kField.size() > head.size()) return {};
  const size_t s = head.find("\r\n", first + kField.size());
  if (s == std::string::npos) return {};
  size_t c = s - kField.size();
  while (!FieldAt(head, c)) --c;
  return head.substr(c + kField.size(), s - c - kField.size());
}

// Blanks, a sign, a hex prefix ($, x, X, 0x, 0X), then digits only, within 32 bits;
// anything else is 0.
int64_t Number(const std::string& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  int base = 10;
  if (v.compare(i, 2, "0x") == 0 || v.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (i < v.size() && (v[i] == '$' || v[i] == 'x' || v[i] == 'X')) {
    base = 16;
    i += 1;
  }
  if (i == v.size()) return 0;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    const char c = Lower(v[i]);
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return 0;
    n = n * base + d;
    if (n > (negative ? 2147483648LL : 2147483647LL)) return 0;
  }
  return negative ? -n : n;
}

struct Expected {
  TDnLineFramer::TOutcome outcome = TDnLineFramer::foNeedMore;
  std::string text, rest;
};

// The rule for one message s. The first blank line and the field's value do not change as
// more bytes arrive, so they are read once from the whole message.
struct Reference {
  const std::string& s;
  size_t headCap;
  int64_t bodyCap;
  int64_t end = HeadEnd(s, s.size());
  int64_t contentLength = end < 0 ? 0 : Number(FieldValue(s.substr(0, static_cast<size_t>(end))));

  // What the reader must say once the first b bytes have arrived.
  Expected After(size_t b) const {
    Expected x;
    if (end < 0 || end > static_cast<int64_t>(b)) {
      if (headCap != 0 && b >= headCap) {
        x.outcome = TDnLineFramer::foTooLong;
        x.text = s.substr(0, b);
      }
      return x;
    }
    if (bodyCap != 0 && contentLength > bodyCap)
      x.outcome = TDnLineFramer::foTooLong;
    else if (end + contentLength <= static_cast<int64_t>(b))
      x.outcome = TDnLineFramer::foComplete;
    else
      return x;
    x.text = s.substr(0, static_cast<size_t>(end));
    x.rest = s.substr(static_cast<size_t>(end), b - static_cast<size_t>(end));
    return x;
  }
};

struct Cutter {
  uint32_t state;
  size_t largest;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 8) % largest;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static const size_t kLargest[8] = {1, 2, 3, 5, 16, 64, 1024, 4096};
  const uint8_t flags = data[0];
  Cutter cutter{uint32_t(data[3]) | uint32_t(data[4]) << 8 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 24,
                kLargest[flags & 7]};
  size_t headCap = TDnReadHttpHeader::kMaxHeaderBytes;
  int64_t bodyCap = TDnReadHttpHeader::kMaxContentLength;
  if (flags & 8) {
    headCap = data[1];           // 0: unbounded
    bodyCap = data[2] * 4;       // 0: unbounded
  }
  std::string stream;
  if (flags & 16) {
    const std::string unit = (flags & 32) ? std::string{char(data[7]), '\r', '\n'} : std::string(1, char(data[7]));
    while (stream.size() < TDnReadHttpHeader::kMaxHeaderBytes - 2048 + data[1] * 16 + data[2]) stream += unit;
  }
  stream.append(reinterpret_cast<const char*>(data) + 8, size - 8);

  TDnLineFramer framer(kEnd, headCap, bodyCap);
  // One message after the other: what a complete message leaves after its body starts the
  // next one, as the next read finds it in the read-ahead.
  for (int message = 0; message < 32 && !stream.empty(); ++message) {
    framer.Reset();
    size_t fed = 0;
    TDnLineFramer::TOutcome outcome = TDnLineFramer::foNeedMore;
    const Reference reference{stream, headCap, bodyCap};
    Expected x;
    while (fed < stream.size()) {
      const size_t n = std::min(cutter.Next(), stream.size() - fed);
      outcome = framer.Add(stream.data() + fed, n);
      fed += n;
      if (outcome == TDnLineFramer::foNeedMore && reference.After(fed).outcome == outcome) continue;
      x = reference.After(fed);
      FUZZ_CHECK(outcome == x.outcome, stream.substr(0, fed));
      break;
    }
    if (outcome == TDnLineFramer::foNeedMore) break;  // the peer would close or go quiet
    FUZZ_CHECK(framer.Text() == x.text, framer.Text());
    FUZZ_CHECK(framer.Rest() == x.rest, framer.Rest());
    if (outcome == TDnLineFramer::foTooLong) {
      FUZZ_CHECK(x.text.size() < headCap + cutter.largest || reference.contentLength > bodyCap, x.text);
      break;  // the client gives up on the connection
    }
    // The body is whole in the read-ahead; the next message starts after it.
    const size_t body = reference.contentLength > 0 ? static_cast<size_t>(reference.contentLength) : 0;
    FUZZ_CHECK(framer.Rest().size() >= body, framer.Rest());
    stream = framer.Rest().substr(body) + stream.substr(fed);
  }
  return 0;
}
