// The framing rule of the engine's read requests, free of sockets: text accumulates until it
// holds the terminator and, when a content-length field stands before the terminator, that
// many bytes after it. Bounds keep a peer that never ends its head, or announces an
// enormous body, from growing a client's memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class TDnLineFramer {
public:
  enum TOutcome {
    foNeedMore,  // keep receiving
    foComplete,  // Text() is the head up to and including the terminator; Rest() follows it
    foTooLong,   // a bound was reached: Text() is what is delivered, Rest() what follows it
  };

  // The terminator is a short mark (a line end, a blank line): at most kMaxTerminator bytes,
  // kept in the framer itself; a longer one raises std::length_error.
  static constexpr size_t kMaxTerminator = 7;
  explicit TDnLineFramer(std::string_view terminator = "\r\n", size_t maxHeadBytes = 0, int64_t maxContentLength = 0);

  // Starts a new message (terminator and bounds stay). 0 bounds mean unbounded.
  void Reset();
  void SetTerminator(std::string_view terminator);
  void SetBounds(size_t maxHeadBytes, int64_t maxContentLength);

  // Appends received bytes and says where the message stands.
  TOutcome Add(const char* data, size_t count);

  const std::string& Text() const { return text_; }
  // The bytes after the delivered text, once the outcome is final.
  const std::string& Rest() const { return rest_; }
  // Rest() handed over, leaving it empty: the bytes after a reply's head are its body, which
  // goes on to the channel's read-ahead without a copy.
  std::string TakeRest() { return std::exchange(rest_, std::string()); }

  // Offset just past the first terminator in the first length bytes of text (a zero byte
  // ends the search), or -1.
  int32_t FindEnd(const uint8_t* text, int32_t length) const;

private:
  TOutcome Finish(TOutcome outcome, size_t cut);
  // FindEnd over text_, searching only what earlier calls have not.
  int32_t FindEndInNewBytes();

  // Ordered by size: a header read waits in every idle connection, holding one of these.
  size_t maxHeadBytes_;
  int64_t maxContentLength_;
  std::string text_;
  std::string rest_;
  // How much of text_ has been searched for the end in vain, and whether a zero byte, which
  // hides any later terminator, was among it: each receive searches only its own bytes, so
  // a head dripped in small receives costs no more than one that comes at once.
  size_t searched_ = 0;
  int64_t contentLength_ = 0;
  // Found once: the text before the end never changes afterwards.
  int32_t headEnd_ = -1;
  bool zeroSeen_ = false;
  uint8_t terminatorSize_ = 0;
  char terminator_[kMaxTerminator] = {};

  std::string_view Terminator() const { return {terminator_, terminatorSize_}; }
};

// The body length a head announces, as the framer reads it: the text after the first
// "content-length:" (any letter case) up to its CR LF, converted by ParseContentLength;
// 0 without such a field. A reader of heads the framer delivered uses this to drop exactly
// the body the framer waited for.
int64_t HeadContentLength(std::string_view head);

// The value of a content-length field: leading blanks, an optional sign, an optional hex
// prefix ($, x, X, 0x, 0X), then digits only; anything else, or an overflow, gives 0.
int64_t ParseContentLength(std::string_view value);
