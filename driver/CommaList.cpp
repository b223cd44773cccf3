/*
 * Reads and writes comma-separated item lists. ForEachCommaItem is the single parser: it hands
 * each item to a callback as a view into the text, or into the caller's scratch string once
 * doubled quotes have been undone, so nothing is copied unless the callback copies it.
 * AppendCommaItems and ParseCommaList copy the items into a TTextList, while BuildCommaList and
 * AppendCommaItem write items back, quoting those the parser would otherwise split or strip.
 */
#include "driver/CommaList.h"

namespace {

bool IsSkippable(unsigned char c) { return c >= 1 && c <= 32; }

// An item is quoted when a reader would otherwise split it or strip its quotes. The scan
// stops at a zero byte, as the reader's does.
bool NeedsQuotes(std::string_view item) {
  for (char ch : item) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    // An item that holds a quote anywhere is quoted too, or the reader would strip a leading one.
    if (c <= 32 || c == '"' || c == ',') return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view item) {
  out += '"';
  size_t from = 0;
  // Each quote is copied and then doubled, so a"b becomes "a""b".
  for (size_t q = item.find('"'); q != std::string_view::npos; q = item.find('"', from)) {
    out.append(item.substr(from, q + 1 - from)).append(1, '"');
    from = q + 1;
  }
  out.append(item.substr(from)).append(1, '"');
}

}  // namespace

void ForEachCommaItem(std::string_view text, std::string& scratch, TCommaItemSink take, void* context) {
  // Truncating first lets every later scan treat the end of the view as the end of the text.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  const size_t n = text.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t p = 0;
  while (p < n && IsSkippable(at(p))) ++p;
  while (p < n) {
    std::string_view item;
    bool inScratch = false;
    if (at(p) == '"') {
      ++p;
      // The item is text[start, end) until a doubled quote makes it differ from the text;
      // from then on it is built in scratch.
      const size_t start = p;
      size_t end = p;
      while (p < n) {
        const size_t q = text.find('"', p);
        if (q == std::string_view::npos) {
          if (inScratch) scratch.append(text.substr(p));
          end = n;
          p = n;
          break;
        }
        // Traced on "a""b",c: the quote at index 2 is doubled, so scratch becomes a" and p moves
        // to 4. The quote at index 5 closes the item, "b" is appended, and the item a"b is handed
        // over as in-scratch.
        if (q + 1 < n && at(q + 1) == '"') {
          if (inScratch)
            scratch.append(text.substr(p, q - p));
          else
            scratch.assign(text.substr(start, q - start));
          inScratch = true;
          scratch += '"';
          p = q + 2;
        } else {
          if (inScratch) scratch.append(text.substr(p, q - p));
          end = q;
          p = q + 1;
          break;
        }
      }
      item = inScratch ? std::string_view(scratch) : text.substr(start, end - start);
    } else {
      const size_t start = p;
      while (p < n && at(p) > 32 && at(p) != ',') ++p;
      item = text.substr(start, p - start);
    }
    take(context, item, inScratch);
    while (p < n && IsSkippable(at(p))) ++p;
    if (p < n && at(p) == ',') {
      // Without this, the loop would end and the item after the final comma would be lost. A comma
      // followed by another comma yields an empty item from the unquoted branch on the next round.
      if (p + 1 == n) take(context, std::string_view(), false);
      do {
        ++p;
      } while (p < n && IsSkippable(at(p)));
    }
  }
}

void AppendCommaItems(TTextList& items, std::string_view text) {
  std::string scratch;
  // emplace_back copies each item, so later reuse of scratch leaves the stored items unchanged.
  ForEachCommaItem(text, scratch, [&items](std::string_view item, bool) { items.emplace_back(item); });
}

TTextList ParseCommaList(std::string_view text) {
  TTextList items;
  AppendCommaItems(items, text);
  return items;
}

std::string BuildCommaList(const TTextList& items) {
  // Written plainly, a single empty item would give empty text, which parses to no items at all.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  size_t size = items.size();
  // The estimate allows two quotes per item plus one comma each; doubled inner quotes can still
  // make the string grow past it.
  for (const auto& item : items) size += item.size() + 2;
  out.reserve(size);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    AppendCommaItem(out, items[i]);
  }
  return out;
}

void AppendCommaItem(std::string& out, std::string_view item) {
  if (NeedsQuotes(item))
    AppendQuoted(out, item);
  else
    out.append(item);
}
