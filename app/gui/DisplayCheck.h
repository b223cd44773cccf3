// Whether the window can open here at all, asked before the toolkit starts (which would
// abort without a display).
#pragma once
#include <string>

// Empty when a display is at hand (DISPLAY or WAYLAND_DISPLAY set) or a platform was chosen
// (QT_QPA_PLATFORM set); otherwise the one line to print, suggesting --headless.
std::string MissingDisplayMessage();
