#include "util/FastStrings.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/CaseFold.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A length the caller gave, cut to what the string really holds.
int32_t UsableLength(int32_t given, const std::string& s) {
  if (given <= 0) return 0;
  return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(given), s.size()));
}

}  // namespace

void BuildSkipTable(const uint8_t* Pattern, int32_t Len, TSkipTable& Table);

namespace {
// The table of the pattern searched last on this thread. Callers search for the same few
// header names over and over (every reply's head), and a table costs more to build than a
// short head costs to scan.
const TSkipTable& SkipTableFor(const std::string& Pattern, int32_t Len) {
  struct TCached {
    std::string pattern;
    TSkipTable table;
  };
  thread_local TCached cached[4];
  thread_local unsigned next = 0;
  const std::string_view wanted(Pattern.data(), static_cast<size_t>(Len));
  for (TCached& c : cached)
    if (c.pattern.size() == wanted.size() && c.pattern == wanted) return c.table;
  TCached& slot = cached[next++ % 4];
  BuildSkipTable(Bytes(Pattern), Len, slot.table);  // before the key: a throw leaves no stale key
  slot.pattern.assign(wanted);
  return slot.table;
}
}  // namespace

const std::array<uint8_t, 256>& FoldTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    platform::CharUpperBuff(t.data(), t.size());
    return t;
  }();
  return table;
}

void BuildSkipTable(const uint8_t* Pattern, int32_t Len, TSkipTable& Table) {
  // A non-positive length would make the scan stand still or walk backwards.
  if (Len <= 0) throw std::runtime_error("BufferLen is 0");
  const auto& fold = FoldTable();
  Table.fill(Len);
  // Later bytes overwrite earlier ones: each entry is the distance from the byte's last
  // occurrence (the final byte left out) to the end of the pattern.
  for (int32_t k = 0; k <= Len - 2; ++k) Table[fold[Pattern[k]]] = Len - 1 - k;
  // A one-byte pattern's own entry is 0; the scan reads it only after a mismatch on another
  // byte, so it never stalls.
  if (Len == 1) Table[fold[Pattern[0]]] = 0;
}

const uint8_t* SkipScan(const uint8_t* Source, const uint8_t* Pattern, int32_t SourceLen, int32_t PatternLen,
                        const TSkipTable& Table) {
  if (PatternLen <= 0 || SourceLen < PatternLen) return nullptr;
  const auto& fold = FoldTable();
  // Indices rather than addresses, so nothing past the source is ever formed.
  int32_t end = PatternLen - 1;
  while (end <= SourceLen - 1) {
    int32_t s = end;
    int32_t p = PatternLen - 1;
    while (p >= 0 && fold[Source[s]] == fold[Pattern[p]]) {
      --s;
      --p;
    }
    if (p < 0) return Source + s + 1;
    end += Table[fold[Source[end]]];
  }
  return nullptr;
}

int32_t FindNoCase(const std::string& Source, const std::string& Pattern, int32_t SourceLen, int32_t PatternLen,
                   int32_t StartPos) {
  // A broken caller: raised rather than aborting the whole process.
  if (StartPos <= 0) throw std::runtime_error("Assertion failure");
  if (PatternLen <= 0) throw std::runtime_error("BufferLen is 0");
  if (static_cast<size_t>(PatternLen) > Pattern.size()) return 0;
  const TSkipTable& table = SkipTableFor(Pattern, PatternLen);
  const int32_t sourceLen = UsableLength(SourceLen, Source);
  if (StartPos > sourceLen) return 0;
  const uint8_t* start = Bytes(Source) + (StartPos - 1);
  const uint8_t* hit = SkipScan(start, Bytes(Pattern), sourceLen - (StartPos - 1), PatternLen, table);
  return hit ? static_cast<int32_t>(hit - Bytes(Source)) + 1 : 0;
}

int32_t FindLastNoCase(const std::string& Source, const std::string& Pattern, int32_t SourceLen,
                       int32_t PatternLen, int32_t StartPos) {
  if (PatternLen < 1 || static_cast<size_t>(PatternLen) > Pattern.size()) return 0;
  const int32_t sourceLen = UsableLength(SourceLen, Source);
  if (sourceLen < PatternLen) return 0;
  // The last position at which the pattern still fits.
  if (StartPos == 0 || sourceLen - PatternLen + 1 < StartPos) StartPos = sourceLen - PatternLen + 1;
  const auto& fold = FoldTable();
  const uint8_t* src = Bytes(Source);
  const uint8_t* pat = Bytes(Pattern);
  for (int32_t c = StartPos; c >= 1; --c) {
    const uint8_t* at = src + (c - 1);
    if (fold[at[0]] != fold[pat[0]]) continue;
    int32_t k = PatternLen - 1;
    while (k >= 1 && fold[at[k]] == fold[pat[k]]) --k;
    if (k < 1) return c;
  }
  return 0;
}

std::string ExtractWildcard(const std::string& Pattern, const std::string& Source, const std::string& Wildcard) {
  if (Wildcard.empty()) return {};
  const size_t w = Pattern.find(Wildcard);
  if (w == std::string::npos) return {};
  const std::string prefix = Pattern.substr(0, w);
  const std::string suffix = Pattern.substr(w + Wildcard.size());
  const auto pLen = static_cast<int32_t>(prefix.size());
  const auto sLen = static_cast<int32_t>(suffix.size());
  const auto wLen = static_cast<int32_t>(Wildcard.size());
  const auto sourceLen = static_cast<int32_t>(Source.size());

  int32_t b = pLen;
  // No Prefix starts at or before this position: each Suffix looks only at the starts the
  // one before it could not reach, so a head of many short lines without the Prefix costs
  // one pass, not one pass back to its start per line.
  int32_t cleared = 0;
  do {
    // The next Suffix; then the last Prefix that ends before it.
    b = FindNoCase(Source, suffix, sourceLen, sLen, b + wLen);
    const int32_t lastStart = b - pLen;
    if (b > 0 && pLen > 0 && lastStart > cleared) {
      if (FindNoCase(Source, prefix, b - 1, pLen, cleared + 1) > 0) {
        const int32_t c = FindLastNoCase(Source, prefix, b - 1, pLen, b - pLen + 1);
        return Source.substr(static_cast<size_t>(c + pLen - 1), static_cast<size_t>(b - c - pLen));
      }
      cleared = lastStart;
    }
  } while (b != 0);
  return {};
}
