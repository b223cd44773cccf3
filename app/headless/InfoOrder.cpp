/*
 * Sorts info ids in two groups: ids made only of decimal digits come first, ordered by numeric
 * value, then every other id in plain byte order. Numeric values are compared as digit strings
 * with the leading zeros stripped, so there is no integer overflow. Memo lines are keyed by their
 * text before the first ": ". Both sorts are stable, so ids that compare equal, such as "007" and
 * "7", keep their input order.
 */
#include "app/headless/InfoOrder.h"

#include <algorithm>
#include <cctype>

namespace {

// The digits without leading zeros, so "007" and "7" compare equal; "0" stays "0".
std::string Significant(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// A line with no ": " is its own id, so it sorts as a whole.
std::string MemoId(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(0, colon);
}

}  // namespace

bool IsNumericInfoId(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool InfoIdBefore(const std::string& a, const std::string& b) {
  const bool an = IsNumericInfoId(a), bn = IsNumericInfoId(b);
  // When exactly one id is numeric, it goes first.
  if (an != bn) return an;  // numbers first
  if (!an) return a < b;
  // Compared as digit strings, so ids longer than any integer type still sort right.
  const std::string x = Significant(a), y = Significant(b);
  // A shorter significant string is the smaller number: for "9" and "10" the sizes are 1 and 2, so
  // 9 comes first.
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

void SortMemoLinesById(std::vector<std::string>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return InfoIdBefore(MemoId(a), MemoId(b)); });
}

void SortInfosById(std::vector<TInfoFigures>& infos) {
  std::stable_sort(infos.begin(), infos.end(),
                   [](const TInfoFigures& a, const TInfoFigures& b) { return InfoIdBefore(a.Id, b.Id); });
}
