/*
 * Parses JSON text into a TJson tree with a recursive-descent parser that walks the text by one
 * index, each method consuming the construct at i_ and leaving i_ just past it. Value dispatches
 * on the first character and recurses for members and items; Document then allows only whitespace
 * after the top-level value. Any broken rule raises std::runtime_error carrying the offset. The
 * parser keeps a reference to the text, so the text must outlive it.
 */
#include "support/MiniJson.h"

#include <cctype>
#include <cstdlib>

namespace {

class TParser {
public:
  explicit TParser(const std::string& text) : s_(text) {}

  TJson Document() {
    TJson v = Value();
    Blanks();
    // Example: "1 2" parses 1, skips the blank to offset 2 and fails here.
    if (i_ != s_.size()) Fail("trailing text");
    return v;
  }

private:
  [[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error("bad JSON at " + std::to_string(i_) + ": " + why);
  }
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Take(char c) {
    // Skipping whitespace first lets every punctuation check accept blanks before the character.
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected ") + c);
  }
  bool Word(const char* w) {
    const std::string word(w);
    // A count running past the end compares only what is left, so a truncated "tru" simply does
    // not match.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  // A string as RFC 8259 has it: no raw control character, only the escapes it names, and
  // valid UTF-8. \u escapes below 0x100 come back as that one byte (text here is 8-bit);
  // raw UTF-8 is kept as it is.
  std::string Text() {
    Expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) Fail("raw control character in a string");
      if (c >= 0x80) {
        // Bytes from 0x80 up are checked and copied as a whole sequence, which advances i_ itself.
        Utf8Sequence(out);
        continue;
      }
      ++i_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) Fail("escape");
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) Fail("\\u");
          for (size_t k = 0; k < 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) Fail("\\u needs four hex digits");
          const long code = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
          i_ += 4;
          out += code < 0x100 ? static_cast<char>(code) : '?';
          break;
        }
        default: Fail("unknown escape");
      }
    }
    Expect('"');
    return out;
  }
  // One multi-byte UTF-8 character, checked (no overlong form, no surrogate, at most
  // U+10FFFF) and copied.
  void Utf8Sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(s_[i_]);
    size_t length;
    unsigned long code;
    // Lead bytes C0 and C1 can only start overlong forms, and F5 upward would exceed U+10FFFF, so
    // the ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      Fail("invalid UTF-8 lead byte");
    }
    if (i_ + length > s_.size()) Fail("truncated UTF-8");
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s_[i_ + k]);
      if ((next & 0xC0) != 0x80) Fail("invalid UTF-8 continuation byte");
      code = (code << 6) | (next & 0x3F);
    }
    // least[length] is the smallest code needing that many bytes: E0 80 80 decodes to 0, below
    // 0x800, and is rejected as overlong.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) Fail("invalid UTF-8");
    out.append(s_, i_, length);
    i_ += length;
  }
  // A number as RFC 8259 has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, so no nan,
  // inf, hex, leading plus or bare point.
  double Number() {
    const size_t start = i_;
    auto digits = [&] {
      const size_t from = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return i_ - from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // A leading 0 stands alone: in "012" only the 0 is taken, leaving "12" for the caller to
    // reject.
    if (i_ < s_.size() && s_[i_] == '0')
      ++i_;
    else if (digits() == 0)
      Fail("unexpected character");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) Fail("digits after the point");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) Fail("digits in the exponent");
    }
    // The text already matches the grammar, so strtod only converts it.
    return std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
  }
  TJson Value() {
    Blanks();
    if (i_ >= s_.size()) Fail("end of text");
    TJson v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = TJson::Object;
      if (Take('}')) return v;
      do {
        Blanks();
        std::string key = Text();
        Expect(':');
        // A repeated key keeps its last value, because this assignment replaces the earlier one.
        v.members[key] = Value();
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = TJson::Array;
      if (Take(']')) return v;
      do v.items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = TJson::String;
      v.text = Text();
    } else if (Word("true")) {
      v.kind = TJson::Bool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = TJson::Bool;
    } else if (Word("null")) {
      v.kind = TJson::Null;
    } else {
      // Anything not matching another form lands in Number, which reports the unexpected
      // character.
      v.kind = TJson::Number;
      v.number = Number();
    }
    return v;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

TJson ParseJson(const std::string& text) { return TParser(text).Document(); }
