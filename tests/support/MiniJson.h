// Just enough JSON reading for the tests to check what the simulated server and the console
// front end report: objects, arrays, strings, numbers, true, false and null. Strict about
// what it accepts (string escapes, UTF-8, number form), so a document it reads is one any
// JSON reader takes.
#pragma once
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct TJson {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<TJson> items;
  std::map<std::string, TJson> members;

  // The member named key; raises when this is not an object or has no such member.
  const TJson& operator[](const std::string& key) const {
    const auto it = members.find(key);
    if (kind != Object || it == members.end()) throw std::runtime_error("no JSON member " + key);
    return it->second;
  }
  const TJson& operator[](size_t i) const { return items.at(i); }
  long long Int() const { return static_cast<long long>(number); }
};

// Parses text; raises std::runtime_error on malformed input.
TJson ParseJson(const std::string& text);
