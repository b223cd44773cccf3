/*
 * Finds, reads, replaces and removes name=value lines in a text list. Each operation acts only on
 * the first matching line, found through IndexOfName and LineHasName.
 */
#include "driver/NameValueLines.h"

#include "platform/TextCompare.h"

bool LineHasName(std::string_view line, std::string_view name) {
  const size_t eq = line.find('=');
  return eq != std::string_view::npos && platform::SameTextNoCase(line.substr(0, eq), name);
}

long IndexOfName(const TTextList& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (LineHasName(lines[i], name)) return static_cast<long>(i);
  return -1;
}

std::string ValueOfName(const TTextList& lines, std::string_view name) {
  const long i = IndexOfName(lines, name);
  if (i < 0) return {};
  const std::string& line = lines[static_cast<size_t>(i)];
  // The matching line holds an '=', so find cannot return npos here. The value keeps any later
  // '=', so "ID=a=b" gives "a=b".
  return line.substr(line.find('=') + 1);
}

void SetValueOfName(TTextList& lines, std::string_view name, std::string_view value) {
  const long i = IndexOfName(lines, name);
  if (value.empty()) {
    if (i >= 0) lines.erase(lines.begin() + i);
    return;
  }
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(1, '=').append(value);
  // The line is rebuilt with the caller's spelling of the name. Replacing "id=1" with name "ID"
  // and value "2" gives "ID=2".
  if (i >= 0)
    lines[static_cast<size_t>(i)] = std::move(line);
  else
    lines.push_back(std::move(line));
}

void RemoveName(TTextList& lines, std::string_view name) {
  const long i = IndexOfName(lines, name);
  if (i >= 0) lines.erase(lines.begin() + i);
}
