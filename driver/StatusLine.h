// What a response's status line says it is. Only a 2xx is a reply the dialogue goes on
// with; any other status is the server refusing or failing, however much the body looks
// like one of its answers, and a head that is no HTTP/1.x status line at all is no reply.
#pragma once
#include <cstdint>
#include <string_view>

enum class TStatusKind {
  Success,    // HTTP/1.x 2xx: the dialogue reads the body
  HttpError,  // HTTP/1.x with any other three-digit code (1xx, 3xx, 4xx, 5xx, ...)
  NotHttp,    // not an HTTP/1.x status line
};

struct TResponseStatus {
  TStatusKind Kind = TStatusKind::NotHttp;
  uint16_t Code = 0;  // the three-digit code; 0 for NotHttp
};

// Reads the status line at the start of head. Characters with codes 0 to 32 before it are
// skipped (a blank line a server left behind an earlier body); the line must then read
// "HTTP/1.<digit> <three digits>" followed by a blank, a line end or nothing.
TResponseStatus ReadResponseStatus(std::string_view head);
