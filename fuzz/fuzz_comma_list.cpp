// The comma-list convention: reading arbitrary text agrees with a plain character-by-
// character reading of the rule, building what was read and reading it again gives the same
// items (so build(parse(x)) is stable), and any list of items survives build and parse.
//
// Input (FuzzedDataProvider): a text (backslash-escaped length), then items up to the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "driver/CommaList.h"

namespace {

bool Blank(unsigned char c) { return c >= 1 && c <= 32; }

TTextList NaiveParse(std::string text) {
  text = text.substr(0, text.find('\0'));
  const size_t n = text.size();
  TTextList items;
  size_t i = 0;
  while (i < n && Blank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      for (++i; i < n; ++i) {
        if (text[i] != '"') {
          item += text[i];
        } else if (i + 1 < n && text[i + 1] == '"') {
          item += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      for (; i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ','; ++i) item += text[i];
    }
    items.push_back(item);
    while (i < n && Blank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      if (i == n - 1) items.emplace_back();
      ++i;
      while (i < n && Blank(text[i])) ++i;
    }
  }
  return items;
}

std::string Show(const TTextList& items) {
  std::string out = std::to_string(items.size()) + " items:";
  for (const auto& item : items) out += " [" + item + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(2048);

  const TTextList items = ParseCommaList(text);
  FUZZ_CHECK(items == NaiveParse(text), text + " -> " + Show(items) + " vs " + Show(NaiveParse(text)));
  const std::string built = BuildCommaList(items);
  FUZZ_CHECK(ParseCommaList(built) == items, text + " -> " + built);
  FUZZ_CHECK(BuildCommaList(ParseCommaList(built)) == built, built);

  // Appending reads the same items after what is there.
  TTextList appended = {"first"};
  AppendCommaItems(appended, text);
  FUZZ_CHECK(appended.size() == items.size() + 1 && std::equal(items.begin(), items.end(), appended.begin() + 1),
             text);

  // Items of any content but the zero byte, which ends a list's text, come back as built.
  TTextList own;
  while (in.remaining_bytes() > 0 && own.size() < 64) {
    std::string item = in.ConsumeRandomLengthString(64);
    for (char& c : item)
      if (c == '\0') c = ' ';
    own.push_back(std::move(item));
  }
  const std::string ownText = BuildCommaList(own);
  FUZZ_CHECK(ParseCommaList(ownText) == own, Show(own) + " -> " + ownText + " -> " + Show(ParseCommaList(ownText)));
  return 0;
}
