// Name=value lines: a line matches a name when the text before its first "=" equals the
// name without regard to case; a line without "=" matches no name, not even the empty one.
#pragma once
#include <string>
#include <string_view>

#include "driver/TextLines.h"

// True when line is name "=" something, the name compared without regard to case.
bool LineHasName(std::string_view line, std::string_view name);

// Index of the first line matching name, or -1.
long IndexOfName(const TTextList& lines, std::string_view name);

// The text after the first "=" of the first matching line, or the empty text.
std::string ValueOfName(const TTextList& lines, std::string_view name);

// A non-empty value replaces the first matching line with name "=" value, or is appended
// as such a line. An empty value removes the first matching line.
void SetValueOfName(TTextList& lines, std::string_view name, std::string_view value);

// Removes the first line matching name, if any.
void RemoveName(TTextList& lines, std::string_view name);
