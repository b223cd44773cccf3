// Stands in for the window until the window front end is built into the program.
#include <cstdio>

#include "app/WindowFrontEnd.h"

int RunWindow(int, char**, const TSettingsValues&) {
  std::fprintf(stderr, "loadwright: the window is not available in this build; run with --headless\n");
  return 2;
}
