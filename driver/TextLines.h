// Lists of 8-bit text lines and the trimming the driver applies to response bodies.
#pragma once
#include <string>
#include <string_view>
#include <vector>

using TTextList = std::vector<std::string>;

// Removes leading and trailing characters with codes 0 to 32.
std::string_view TrimControls(std::string_view text);
// Removes leading characters with codes 0 to 32.
std::string_view TrimLeadingControls(std::string_view text);

// Splits text into lines at CR LF, CR or LF. A zero byte ends the text; a line break at the
// very end adds no empty line, line breaks in a row give empty lines.
TTextList SplitLines(std::string_view text);
