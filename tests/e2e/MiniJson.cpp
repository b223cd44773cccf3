/*
 * Parses JSON text into a TJson tree by recursive descent. ParseJson builds a TParser over the
 * caller's text and calls Document, which reads one value and then allows only whitespace after
 * it. Value picks objects, arrays, strings, literals or numbers from the first non-blank character
 * and recurses for members and items, while Text decodes a quoted string and its escapes. All
 * steps share one cursor, i_, which only moves forward, and any error throws std::runtime_error
 * giving the cursor's position.
 */
#include "MiniJson.h"

#include <cctype>
#include <cstdlib>

namespace {

class TParser {
public:
  explicit TParser(const std::string& text) : s_(text) {}

  TJson Document() {
    TJson v = Value();
    Blanks();
    if (i_ != s_.size()) Fail("trailing text");
    return v;
  }

private:
  [[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error("bad JSON at " + std::to_string(i_) + ": " + why);
  }
  void Blanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Take(char c) {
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
    // Matches at the cursor without skipping blanks, because Value has already skipped them and
    // checked that i_ is inside the text.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  std::string Text() {
    Expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) Fail("escape");
        c = s_[i_++];
        switch (c) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            if (i_ + 4 > s_.size()) Fail("\\u");
            const long code = std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16);
            i_ += 4;
            out += code < 0x100 ? static_cast<char>(code) : '?';
            break;
          }
          // Any other escaped character, such as a quote, backslash or slash, is kept as it is.
          default: out += c;
        }
      } else {
        out += c;
      }
    }
    Expect('"');
    return out;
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
        // Members are stored by key, so with a duplicate key the later value replaces the earlier
        // one.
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
      char* end = nullptr;
      v.kind = TJson::Number;
      // strtod reads the number in place. If it consumes nothing, no value starts here, and Fail
      // reports the character.
      v.number = std::strtod(s_.c_str() + i_, &end);
      if (end == s_.c_str() + i_) Fail("unexpected character");
      i_ = static_cast<size_t>(end - s_.c_str());
    }
    return v;
  }

  // Holds a reference to the caller's text, so a TParser must not outlive it; ParseJson uses one
  // only within its own expression.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

TJson ParseJson(const std::string& text) { return TParser(text).Document(); }
