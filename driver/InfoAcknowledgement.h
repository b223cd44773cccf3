// How a client folds a response's lines into the lists it echoes back: offline infos and
// channels are appended, infos are acknowledged with their time, canceled ids are dropped.
#pragma once
#include <cstdint>
#include <string>

#include "driver/InfoList.h"
#include "driver/TextLines.h"
#include "platform/Clock.h"
#include "platform/LocaleFormats.h"

// The acknowledgement time: "dd.mm.yyyy hh:nn:ss", the colons being the locale's time
// separator.
std::string AcknowledgementTimeText(const platform::LocalDateTime& now, const platform::LocaleFormats& formats);

// current's items followed by the items of name's value in lines, as one comma list;
// duplicates stay. Removes the first line of lines that matches name. current must be a
// list built by this function, or empty: without such a line it is returned as it is.
std::string MergeCommaList(TTextList& lines, const std::string& name, const std::string& current);

// Acknowledges the info lines of a response. The "CID" line (removed from lines) lists
// canceled ids; every other line is an info line whose comma items give "Info", "ID" and
// "NOW" (nowText when empty). Each arrival is noted in infos at tick and sets or appends
// ID=NOW in the list current; then each canceled id is noted and its first item removed.
// lastId becomes the id of the last info line, or empty. Returns the new list. Each arrival's
// delivery spread (at micros) is also recorded in allSpread when given. An id that current
// does not hold yet reaches this client for the first time (the info's Reached count);
// established is the number of established clients, kept by an info first seen here. Lines
// without an ID are counted in unnamedInfos when given. With stamp, a line carrying the stamp
// item (an integer of epoch ms) is timed from it to the arrival.
std::string AcknowledgeInfos(TInfoList& infos, TTextList& lines, const std::string& current, std::string& lastId,
                             uint32_t tick, const std::string& nowText, uint64_t micros = 0,
                             TLatencyHistogram* allSpread = nullptr, uint32_t established = 0,
                             uint64_t* unnamedInfos = nullptr, const TStampReading* stamp = nullptr);
