// The comma-list convention of the clients' lists (offline infos, channels, acknowledged
// ids), of every info line and of the server's cancel list.
#pragma once
#include <string>
#include <string_view>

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

// Joins items with commas. An item holding a character with code 1 to 32, a double quote or
// a comma is written in double quotes with inner quotes doubled. Exactly one empty item is
// written as "" (two quotes); an empty list as the empty text.
std::string BuildCommaList(const TTextList& items);
