// The errors the driver raises on the main thread; the front end shows their message.
#pragma once
#include <stdexcept>
#include <string>

// A settings text that is not an integer: "'<text>' is not a valid integer value".
class TConvertError : public std::runtime_error {
public:
  explicit TConvertError(const std::string& text) : std::runtime_error("'" + text + "' is not a valid integer value") {}
};

// An integer division by zero, raised instead of performing it: "Division by zero".
class TDivByZeroError : public std::runtime_error {
public:
  TDivByZeroError() : std::runtime_error("Division by zero") {}
};

// Settings a run cannot start with, found before anything started or connected: a server
// name that does not resolve, a source list with no address of a family the server addresses
// use. The message is one line in words.
class TStartRefused : public std::runtime_error {
public:
  explicit TStartRefused(const std::string& words) : std::runtime_error(words) {}
};
