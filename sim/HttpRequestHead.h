// The head of one request as the clients send it: a request line ("Get <target> HTTP/1.1",
// the target possibly holding raw blanks), header lines and the blank line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct HttpRequestHead {
  bool valid = false;  // a request line with a method, a target (maybe empty) and HTTP/x
  std::string method;  // as sent ("Get")
  std::string target;  // everything between the method and the version
  std::string path;    // the target up to its first "?"
  std::string query;   // the target after its first "?"
  std::string cookie;  // the value of the first Cookie header, without leading blanks
  // The body announced after the head, read as the engine's header reader reads it (so the
  // body dropped is the one the reader waited for); 0 when missing, negative or not a number.
  int64_t contentLength = 0;
};

// Reads a head that ends with CR LF CR LF (or is cut short; what is there is read).
// Header names are compared without regard to case.
HttpRequestHead ParseRequestHead(std::string_view head);
