#include "driver/CommaList.h"

namespace {

bool IsSkippable(unsigned char c) { return c >= 1 && c <= 32; }

// An item is quoted when a reader would otherwise split it or strip its quotes. The scan
// stops at a zero byte, as the reader's does.
bool NeedsQuotes(const std::string& item) {
  for (char ch : item) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    if (c <= 32 || c == '"' || c == ',') return true;
  }
  return false;
}

void AppendQuoted(std::string& out, const std::string& item) {
  out += '"';
  size_t from = 0;
  for (size_t q = item.find('"'); q != std::string::npos; q = item.find('"', from)) {
    out.append(item, from, q + 1 - from).append(1, '"');
    from = q + 1;
  }
  out.append(item, from).append(1, '"');
}

}  // namespace

void AppendCommaItems(TTextList& items, std::string_view text) {
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  const size_t n = text.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t p = 0;
  while (p < n && IsSkippable(at(p))) ++p;
  while (p < n) {
    std::string item;
    if (at(p) == '"') {
      ++p;
      while (p < n) {
        const size_t q = text.find('"', p);
        if (q == std::string_view::npos) {
          item.append(text.substr(p));
          p = n;
          break;
        }
        item.append(text.substr(p, q - p));
        if (q + 1 < n && at(q + 1) == '"') {
          item += '"';
          p = q + 2;
        } else {
          p = q + 1;
          break;
        }
      }
    } else {
      const size_t start = p;
      while (p < n && at(p) > 32 && at(p) != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (p < n && IsSkippable(at(p))) ++p;
    if (p < n && at(p) == ',') {
      if (p + 1 == n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsSkippable(at(p)));
    }
  }
}

TTextList ParseCommaList(std::string_view text) {
  TTextList items;
  AppendCommaItems(items, text);
  return items;
}

std::string BuildCommaList(const TTextList& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  size_t size = items.size();
  for (const auto& item : items) size += item.size() + 2;
  out.reserve(size);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    if (NeedsQuotes(items[i]))
      AppendQuoted(out, items[i]);
    else
      out += items[i];
  }
  return out;
}
