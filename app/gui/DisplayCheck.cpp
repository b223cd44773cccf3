/*
 * Tells whether a window can open, from the environment alone: any one of the three variables set
 * counts as enough.
 */
#include "app/gui/DisplayCheck.h"

#include <cstdlib>

namespace {
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != '\0';
}
}  // namespace

std::string MissingDisplayMessage() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return "loadwright: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
         "run with --headless";
}
