// The options the window toolkit takes of its own (-platform offscreen, -style fusion, ...),
// which the window's command line passes on: anything else left over is a mistake to name,
// not something to hand the toolkit, which would ignore it in silence.
#pragma once
#include <optional>
#include <string>
#include <vector>

// The first argument in args (what the option parser left over) that is neither a toolkit
// option nor the value of one; none when all are.
std::optional<std::string> FirstNonToolkitArgument(const std::vector<std::string>& args);
