// The comma-list convention of the clients' lists (offline infos, channels, acknowledged
// ids), of every info line and of the server's cancel list.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>

#include "driver/TextLines.h"

// Splits text into items. Leading characters with codes 1 to 32 are skipped. An item that
// begins with a double quote runs to the matching closing quote, "" inside standing for one
// quote, and loses its quotes; an unterminated quote runs to the end of the text. Any other
// item runs up to the next comma or character with code 0 to 32. After an item, codes 1 to
// 32 are skipped, then a comma is stepped over with the codes 1 to 32 after it; a comma that
// is the last character adds one empty item. Blanks thus separate items as commas do. A zero
// byte ends the text.
TTextList ParseCommaList(std::string_view text);

// Appends the items of text to items, as ParseCommaList reads them.
void AppendCommaItems(TTextList& items, std::string_view text);

// Hands each item of text, as ParseCommaList reads it, to take(context, item, inScratch), in
// order, without copying: an item is a view into text, or (inScratch) into scratch when it had
// doubled quotes to undo, valid only until take returns. For readers that look at a few items
// of every info line and keep none.
using TCommaItemSink = void (*)(void* context, std::string_view item, bool inScratch);
void ForEachCommaItem(std::string_view text, std::string& scratch, TCommaItemSink take, void* context);

template <class Take>
void ForEachCommaItem(std::string_view text, std::string& scratch, Take&& take) {
  using TTake = std::remove_reference_t<Take>;
  ForEachCommaItem(
      text, scratch,
      [](void* context, std::string_view item, bool inScratch) { (*static_cast<TTake*>(context))(item, inScratch); },
      &take);
}

// Joins items with commas. An item holding a character with code 1 to 32, a double quote or
// a comma is written in double quotes with inner quotes doubled. Exactly one empty item is
// written as "" (two quotes); an empty list as the empty text.
std::string BuildCommaList(const TTextList& items);

// Appends one item as BuildCommaList writes it (quoted when it must be), without the comma.
void AppendCommaItem(std::string& out, std::string_view item);
