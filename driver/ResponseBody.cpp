#include "driver/ResponseBody.h"

#include <algorithm>

#include "engine/DnLineFramer.h"
#include "util/FastStrings.h"

namespace {
const std::string kContentLengthField = "content-length:";
}

size_t ResponseBodyLength(const std::string& head, size_t held) {
  const bool announced = FindNoCase(head, kContentLengthField, static_cast<int32_t>(head.size()),
                                    static_cast<int32_t>(kContentLengthField.size()), 1) > 0;
  if (!announced) return held;
  // Read the way the header reader read it, so exactly the bytes it waited for are taken.
  const int64_t length = HeadContentLength(head);
  return length <= 0 ? 0 : std::min(static_cast<size_t>(length), held);
}
