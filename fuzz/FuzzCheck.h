// What the fuzz targets share: a check that stops the run with a readable reason, which
// libFuzzer then reports as a crash and saves the input for.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void FuzzFail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, Printable(detail).c_str());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)             \
  do {                                       \
    if (!(cond)) FuzzFail(#cond, (detail));  \
  } while (false)
