// The case-insensitive search functions against naive ones written from their contracts:
// FindNoCase, FindLastNoCase (with lengths and start positions in and out of range),
// SkipScan on its own, and ExtractWildcard, including the errors they raise.
//
// Input (FuzzedDataProvider): three strings (pattern, source, wildcard; backslash-escaped
// lengths), then from the end: the operation and the length and position adjustments.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "util/FastStrings.h"

namespace {

bool Same(uint8_t a, uint8_t b) { return FoldTable()[a] == FoldTable()[b]; }

// Pattern's first len bytes stand at 0-based offset at of s.
bool MatchesAt(const std::string& s, int64_t at, const std::string& p, int64_t len) {
  for (int64_t k = 0; k < len; ++k)
    if (!Same(static_cast<uint8_t>(s[at + k]), static_cast<uint8_t>(p[k]))) return false;
  return true;
}

int64_t Usable(int32_t given, const std::string& s) {
  return given <= 0 ? 0 : std::min<int64_t>(given, static_cast<int64_t>(s.size()));
}

int32_t NaiveFind(const std::string& s, const std::string& p, int32_t sourceLen, int32_t patternLen, int32_t start) {
  if (start <= 0) throw std::runtime_error("Assertion failure");
  if (patternLen <= 0) throw std::runtime_error("BufferLen is 0");
  if (patternLen > static_cast<int64_t>(p.size())) return 0;
  const int64_t n = Usable(sourceLen, s);
  for (int64_t c = start; c + patternLen - 1 <= n; ++c)
    if (MatchesAt(s, c - 1, p, patternLen)) return static_cast<int32_t>(c);
  return 0;
}

int32_t NaiveFindLast(const std::string& s, const std::string& p, int32_t sourceLen, int32_t patternLen,
                      int32_t start) {
  if (patternLen < 1 || patternLen > static_cast<int64_t>(p.size())) return 0;
  const int64_t n = Usable(sourceLen, s);
  if (n < patternLen) return 0;
  const int64_t last = n - patternLen + 1;
  const int64_t from = (start == 0 || start > last) ? last : start;
  for (int64_t c = from; c >= 1; --c)
    if (MatchesAt(s, c - 1, p, patternLen)) return static_cast<int32_t>(c);
  return 0;
}

// Suffix occurrences are tried from position PLen + WLen on, each next one from the last one
// plus WLen; the first with a Prefix ending before it gives the text between the nearest
// such Prefix and it.
std::string NaiveExtract(const std::string& pattern, const std::string& s, const std::string& wildcard) {
  if (wildcard.empty()) return {};
  const size_t w = pattern.find(wildcard);
  if (w == std::string::npos) return {};
  const std::string prefix = pattern.substr(0, w), suffix = pattern.substr(w + wildcard.size());
  if (suffix.empty()) throw std::runtime_error("BufferLen is 0");
  const auto n = static_cast<int64_t>(s.size()), pl = static_cast<int64_t>(prefix.size()),
             sl = static_cast<int64_t>(suffix.size()), wl = static_cast<int64_t>(wildcard.size());
  for (int64_t from = pl + wl;;) {
    int64_t b = 0;
    for (int64_t c = from; c + sl - 1 <= n; ++c)
      if (MatchesAt(s, c - 1, suffix, sl)) {
        b = c;
        break;
      }
    if (b == 0) return {};
    if (pl > 0)
      for (int64_t c = b - pl; c >= 1; --c)
        if (MatchesAt(s, c - 1, prefix, pl)) return s.substr(static_cast<size_t>(c + pl - 1), static_cast<size_t>(b - c - pl));
    from = b + wl;
  }
}

// A length or position near a string's size, or one of the extremes.
int32_t Around(FuzzedDataProvider& in, size_t size) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0;
    case 1: return INT32_MAX;
    case 2: return INT32_MIN;
    case 3: return in.ConsumeIntegral<int32_t>();
    default: return static_cast<int32_t>(size) + in.ConsumeIntegralInRange<int32_t>(-4, 4);
  }
}

template <typename F>
std::string Outcome(F f) {
  try {
    return "value " + f();
  } catch (const std::runtime_error& e) {
    return std::string("raised ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string source = in.ConsumeRandomLengthString(4096);
  const std::string wildcard = in.ConsumeRandomLengthString(4);
  const int op = in.ConsumeIntegralInRange<int>(0, 3);
  const std::string detail = pattern + "|" + source + "|" + wildcard;

  if (op == 0 || op == 1) {
    const int32_t sourceLen = Around(in, source.size());
    const int32_t patternLen = Around(in, pattern.size());
    const int32_t start = op == 0 ? Around(in, 1) : Around(in, source.size() - pattern.size());
    const auto fast = Outcome([&] {
      return std::to_string(op == 0 ? FindNoCase(source, pattern, sourceLen, patternLen, start)
                                    : FindLastNoCase(source, pattern, sourceLen, patternLen, start));
    });
    const auto naive = Outcome([&] {
      return std::to_string(op == 0 ? NaiveFind(source, pattern, sourceLen, patternLen, start)
                                    : NaiveFindLast(source, pattern, sourceLen, patternLen, start));
    });
    FUZZ_CHECK(fast == naive, detail + " lengths " + std::to_string(sourceLen) + "," + std::to_string(patternLen) +
                                  " start " + std::to_string(start) + ": " + fast + " vs " + naive);
  } else if (op == 2) {
    if (pattern.empty()) return 0;
    TSkipTable table;
    const auto* src = reinterpret_cast<const uint8_t*>(source.data());
    BuildSkipTable(reinterpret_cast<const uint8_t*>(pattern.data()), static_cast<int32_t>(pattern.size()), table);
    const uint8_t* hit = SkipScan(src, reinterpret_cast<const uint8_t*>(pattern.data()),
                                  static_cast<int32_t>(source.size()), static_cast<int32_t>(pattern.size()), table);
    const int32_t naive = NaiveFind(source, pattern, static_cast<int32_t>(source.size()),
                                    static_cast<int32_t>(pattern.size()), 1);
    FUZZ_CHECK((hit ? hit - src + 1 : 0) == naive, detail);
  } else {
    const auto fast = Outcome([&] { return ExtractWildcard(pattern, source, wildcard); });
    const auto naive = Outcome([&] { return NaiveExtract(pattern, source, wildcard); });
    FUZZ_CHECK(fast == naive, detail + ": " + fast + " vs " + naive);
    // The engine's own use, on the same source.
    const auto field = Outcome([&] { return ExtractWildcard("content-length:?\r\n", source, "?"); });
    const auto naiveField = Outcome([&] { return NaiveExtract("content-length:?\r\n", source, "?"); });
    FUZZ_CHECK(field == naiveField, source + ": " + field + " vs " + naiveField);
  }
  return 0;
}
