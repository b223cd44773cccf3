// Query strings as the clients write them: name=value pairs joined with "&", values with
// "+" for a blank and "%XX" for any other byte.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TQueryValues = std::vector<std::pair<std::string, std::string>>;

// "+" becomes a blank and "%XX" (either case of hex digit) the byte XX; a "%" not followed
// by two hex digits stays as it is.
std::string UrlDecode(std::string_view text);

// Splits at "&"; each part is a name, "=" and a value (a part without "=" is a name with an
// empty value). Names and values are decoded; empty parts are skipped.
TQueryValues ParseQuery(std::string_view query);

// The value of the first pair whose name equals name without regard to case; empty if none.
std::string QueryValue(const TQueryValues& values, std::string_view name);
