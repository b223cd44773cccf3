// JSON as the tests read what the programs write: the library's strict parser (string
// escapes, UTF-8, number form), so a document the tests read is one any JSON reader takes.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

using TJson = nlohmann::json;

// Parses text; raises nlohmann::json::parse_error on malformed input.
inline TJson ParseJson(const std::string& text) { return TJson::parse(text); }

// A JSON string back as the 8-bit text the console wrote it from (each character a Latin-1
// byte); raises std::runtime_error for a character above U+00FF, which no such text holds.
std::string Latin1Text(const TJson& value);
