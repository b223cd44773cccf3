// Time spans as both programs take them on the command line: "20s", "500ms", "2m", "1h", or a
// bare number of seconds; fractions allowed ("1.5s").
#pragma once
#include <chrono>
#include <optional>
#include <string>

// The span in milliseconds, or none when text is not a number with one of those units.
std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);
