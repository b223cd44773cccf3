// The console's info lines at each interval: only those that changed since the interval
// before, so a run with many infos does not repeat pages of unchanged lines every second.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

class TChangedLines {
public:
  // The lines that were not among those seen last time, in their order; unchanged says how
  // many were left out. The first call returns them all.
  std::vector<std::string> Take(const std::vector<std::string>& lines, size_t& unchanged);

private:
  std::unordered_set<std::string> last_;
};
