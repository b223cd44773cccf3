/*
 * Maps the engine's error codes to their messages through a table indexed by the code.
 */
#include "engine/DnConst.h"

namespace {
// The position is the code: the order must match the Err constants, e.g. ErrObjectNotActive (2)
// gives "Object is not active.".
constexpr const char* kMessages[] = {
    "Win32 system error.",
    "Invalid parameter passed to function.",
    "Object is not active.",
    "Cannot get param array value.",
    "Cannot get NULL as value.",
    "Cannot parse urlencoded string.",
    "Cannot parse the cookie string.",
    "Object is active.",
    "Cannot parse the HTTP header.",
    "Cannot parse the time string.",
    "Cannot parse the HTTP data.",
    "Invalid configuration of object.",
    "Cannot set timeout twice to channel.",
    "Channel is closing. No operations permitted.",
    "Cannot remove from reactor opened channel.",
    "Internal error. Zero transfer was detected.",
    "This module requires at least NT4 system with SP6.",
};
// Derived from the table, so the range check grows with it.
constexpr int32_t kMessageCount = static_cast<int32_t>(sizeof(kMessages) / sizeof(kMessages[0]));
}  // namespace

const char* DnErrorMessage(int32_t code) {
  // Negative codes and codes from 17 up give "" instead of reading past the table.
  if (code < 0 || code >= kMessageCount) return "";
  return kMessages[code];
}
