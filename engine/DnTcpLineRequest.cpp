#include <climits>
#include <cstring>

#include "engine/DnTcpChannel.h"
#include "engine/DnTcpRequests.h"
#include "platform/WinSockErrors.h"
#include "util/FastStrings.h"

namespace {
const std::string kContentLengthPattern = "content-length:?\r\n";
const std::string kWildcard = "?";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int DigitValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
}  // namespace

int64_t ParseContentLength(const std::string& value) {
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

TDnTcpLineRequest::TDnTcpLineRequest(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize)
    : TDnTcpRequest(Channel, Key) {
  TDnTcpLineRequest::Reset(Channel, Key, Handler, MaxSize);
}

void TDnTcpLineRequest::Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize) {
  accumulated_.clear();
  maxSize_ = MaxSize < 0 ? 0 : MaxSize;
  buffer_.assign(static_cast<size_t>(maxSize_), '\0');
  received_ = 0;
  total_ = 0;
  Buffer = reinterpret_cast<const uint8_t*>(buffer_.data());
  BufferSize = static_cast<uint32_t>(maxSize_);
  handler_ = TDnPtr<IDnTcpLineHandler>(Handler);
  eolFound_ = false;
  headerEnd_ = -1;
  contentLength_ = 0;
  terminator_ = "\r\n";
}

int32_t TDnTcpLineRequest::FindEnd(const uint8_t* Text, int32_t Length) {
  if (Length <= 0) return -1;
  // The text counts as ending at its first zero byte.
  const void* zero = std::memchr(Text, 0, static_cast<size_t>(Length));
  const size_t limit = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - Text) : static_cast<size_t>(Length);
  const std::string_view text(reinterpret_cast<const char*>(Text), limit);
  const size_t at = text.find(terminator_);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at + terminator_.size());
}

void TDnTcpLineRequest::Execute() {
  TDnTcpRequest::Execute();
  TDnTcpChannel* ch = ChannelObject();
  auto* buf = reinterpret_cast<uint8_t*>(buffer_.data());
  if (ch->HasReadAhead()) {
    const auto n = static_cast<uint32_t>(ch->TakeReadAhead(buf, static_cast<size_t>(maxSize_)));
    received_ = n;
    const int32_t e = FindEnd(buf, static_cast<int32_t>(n));
    if (e == -1) {
      if (n == 0) return;
      PostCompletion(n);
    } else {
      ch->PushFrontReadAhead(buf + e, n - static_cast<uint32_t>(e));
      received_ = static_cast<uint32_t>(e);
      PostCompletion(static_cast<uint32_t>(e));
    }
    return;
  }
  const platform::SocketHandle s = ch->Socket();
  IssueReference();
  if (platform::WSARecv(s, buf, static_cast<uint32_t>(maxSize_), OverlappedPtr()) == 0) return;
  const uint32_t error = platform::LastError();
  if (error == platform::kErrorIoPending) return;
  DropIssueReference();
  PostError(error, received_);
}

bool TDnTcpLineRequest::IsComplete() {
  TDnTcpRequest::IsComplete();
  TDnTcpChannel* ch = ChannelObject();
  if (ErrorCode() != 0 || received_ == 0) {
    ch->StopTimeOut();
    return true;
  }
  eolFound_ = false;
  total_ += static_cast<int32_t>(received_);
  accumulated_.append(buffer_.data(), received_);

  if (headerEnd_ < 0) {
    headerEnd_ = FindEnd(reinterpret_cast<const uint8_t*>(accumulated_.data()), total_);
    if (headerEnd_ < 0) {
      // A terminator that never comes must not grow this client's memory without bound.
      const size_t cap = MaxHeaderBytes();
      if (cap != 0 && accumulated_.size() >= cap) {
        ch->SetLastLine(accumulated_);
        return true;
      }
      return false;
    }
    // The field is read from the text up to the terminator only: body bytes are never
    // taken for a header field.
    std::string value;
    try {
      value = ExtractWildcard(kContentLengthPattern, accumulated_.substr(0, static_cast<size_t>(headerEnd_)), kWildcard);
    } catch (...) {
      value.clear();
    }
    contentLength_ = ParseContentLength(value);
    const int64_t capBody = MaxContentLength();
    if (capBody != 0 && contentLength_ > capBody) {
      ch->PushFrontReadAhead(reinterpret_cast<const uint8_t*>(accumulated_.data()) + headerEnd_,
                             accumulated_.size() - static_cast<size_t>(headerEnd_));
      accumulated_.resize(static_cast<size_t>(headerEnd_));
      total_ = headerEnd_;
      ch->SetLastLine(accumulated_);
      return true;
    }
  }
  if (int64_t{headerEnd_} + contentLength_ > total_) return false;

  ch->PushFrontReadAhead(reinterpret_cast<const uint8_t*>(accumulated_.data()) + headerEnd_,
                         accumulated_.size() - static_cast<size_t>(headerEnd_));
  accumulated_.resize(static_cast<size_t>(headerEnd_));
  total_ = headerEnd_;
  ch->SetLastLine(accumulated_);
  eolFound_ = true;
  return true;
}

void TDnTcpLineRequest::CallHandler(TDnThreadContext* Context) {
  if (ErrorCode() != 0)
    handler_->DoLineError(Context, Channel(), Key(), ErrorCode());
  else if (received_ != 0)
    handler_->DoLine(Context, Channel(), Key(), accumulated_, eolFound_);
  else
    handler_->DoLineClose(Context, Channel(), Key());
}
