// Case-insensitive search in 8-bit text: a Horspool forward scan, a plain backward scan and,
// on top of them, the extraction of the text that stands where a wildcard stands in a
// pattern (the line reader takes Content-Length values this way). Positions are 1-based.
// Every function keeps its state on the caller's stack, so any number of threads may search
// at once.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Entry i is the byte that i compares as (its upper-case form in the clients' code page).
// Filled once, on first use.
const std::array<uint8_t, 256>& FoldTable();

// Distance to skip for each folded byte found under the end of the window.
using TSkipTable = std::array<int32_t, 256>;

// Fills Table for Pattern[0 .. Len-1]. Raises std::runtime_error "BufferLen is 0" when Len
// is not positive.
void BuildSkipTable(const uint8_t* Pattern, int32_t Len, TSkipTable& Table);

// The address of the first folded match of Pattern in Source[0 .. SourceLen-1], or nullptr.
// Reads nothing outside those two ranges.
const uint8_t* SkipScan(const uint8_t* Source, const uint8_t* Pattern, int32_t SourceLen, int32_t PatternLen,
                        const TSkipTable& Table);

// Position of the first match that starts at or after StartPos and ends within the first
// SourceLen bytes, or 0. Raises "BufferLen is 0" for an empty pattern and "Assertion failure"
// for StartPos <= 0. Lengths beyond the strings never read past them: SourceLen is cut to the
// string, and a PatternLen longer than Pattern matches nothing.
int32_t FindNoCase(const std::string& Source, const std::string& Pattern, int32_t SourceLen, int32_t PatternLen,
                   int32_t StartPos);

// Position of the last match that starts at or before StartPos (0: anywhere) and ends within
// the first SourceLen bytes, or 0. Same guards on the lengths as FindNoCase.
int32_t FindLastNoCase(const std::string& Source, const std::string& Pattern, int32_t SourceLen,
                       int32_t PatternLen, int32_t StartPos);

// The text of Source standing where Wildcard (found exactly, case counts) stands in Pattern:
// the bytes between the nearest Prefix before the first Suffix that has a Prefix before it,
// and that Suffix. Empty when nothing fits. A wildcard at the very end of Pattern leaves an
// empty Suffix and raises "BufferLen is 0".
std::string ExtractWildcard(const std::string& Pattern, const std::string& Source, const std::string& Wildcard);
