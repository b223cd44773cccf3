#include "app/headless/ChangedLines.h"

std::vector<std::string> TChangedLines::Take(const std::vector<std::string>& lines, size_t& unchanged) {
  std::vector<std::string> changed;
  std::unordered_set<std::string> now;
  unchanged = 0;
  for (const std::string& line : lines) {
    // An info's line changes with every figure in it, so the whole text is what is compared.
    if (last_.count(line) != 0)
      ++unchanged;
    else
      changed.push_back(line);
    now.insert(line);
  }
  last_ = std::move(now);
  return changed;
}
