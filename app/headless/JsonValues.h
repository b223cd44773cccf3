// The forms the console's JSON gives its values: the driver's 8-bit texts as Unicode,
// figures rounded to what a reader can use, info ids as the server sends them, times in UTC.
#pragma once
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

// The driver's texts are single-byte: a byte above 127 is the Latin-1 character of that code.
std::string Latin1ToUtf8(const std::string& text);

// value rounded to 0.001; null when it is not a finite number (NaN and infinity have no JSON
// form, and 0 would read as a real figure).
nlohmann::json RoundedFigure(double value);

// A whole number for an id in decimal digits that fits 64 bits (as the simulated server
// writes its ids), else the id's text.
nlohmann::json InfoIdValue(const std::string& id);

// A whole number for text that is one (the settings controls hold numbers as text), else the text.
nlohmann::json NumberOrText(const std::string& text);

// "2026-01-31T12:34:56.789Z".
std::string IsoUtcText(std::chrono::system_clock::time_point when);
