#include "driver/InfoAcknowledgement.h"

#include "driver/CommaList.h"
#include "driver/NameValueLines.h"
#include "driver/PublishLedger.h"

#include <cassert>
#include <charconv>
#include <cstdint>

std::string AcknowledgementTimeText(const platform::LocalDateTime& now, const platform::LocaleFormats& formats) {
  // Every info reply is acknowledged with this text: written digit by digit rather than by
  // expanding the pattern "dd.mm.yyyy hh:nn:ss" each time, with the same result.
  const auto inRange = [](int v, int high) { return v >= 0 && v <= high; };
  if (!inRange(now.year, 9999) || !inRange(now.month, 99) || !inRange(now.day, 99) || !inRange(now.hour, 99) ||
      !inRange(now.minute, 99) || !inRange(now.second, 99))
    return platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", now, formats);
  char text[19];
  const auto digits = [&](int at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  digits(0, now.day, 2);
  text[2] = '.';
  digits(3, now.month, 2);
  text[5] = '.';
  digits(6, now.year, 4);
  text[10] = ' ';
  digits(11, now.hour, 2);
  text[13] = formats.timeSeparator;
  digits(14, now.minute, 2);
  text[16] = formats.timeSeparator;
  digits(17, now.second, 2);
  return std::string(text, sizeof text);
}

std::string MergeCommaList(TTextList& lines, const std::string& name, const std::string& current) {
  const long index = IndexOfName(lines, name);
  // Nothing to add: current comes back as it is. It is a list this function built (or the
  // empty list a record starts with), and building what such a list reads gives it back;
  // every info reply of a client takes this way twice, and reading and rebuilding the lists
  // was a dozen allocations each time.
  if (index < 0) {
    assert(BuildCommaList(ParseCommaList(current)) == current);
    return current;
  }
  TTextList items = ParseCommaList(current);
  {
    const std::string& line = lines[static_cast<size_t>(index)];
    AppendCommaItems(items, std::string_view(line).substr(line.find('=') + 1));
    lines.erase(lines.begin() + index);
  }
  return BuildCommaList(items);
}

namespace {
// An arrival against the server's publish stamp: a whole number of epoch ms; anything else
// is no stamp. An arrival before it is counted apart, never dropped.
void TimeFromStamp(const TStampReading& stamp, const std::string& value, TArrival& arrival) {
  int64_t ms = 0;
  const char* end = value.data() + value.size();
  const auto read = std::from_chars(value.data(), end, ms);
  if (value.empty() || read.ec != std::errc() || read.ptr != end || ms < 0 || ms > INT64_MAX / 1000) return;
  arrival.PublishedMs = ms;
  arrival.PublishDelayMicros = stamp.ArrivalWallMicros - ms * 1000;
  if (arrival.PublishDelayMicros >= 0) {
    if (stamp.All) stamp.All->Record(static_cast<uint64_t>(arrival.PublishDelayMicros));
    return;
  }
  if (stamp.Early) ++*stamp.Early;
  if (stamp.Earliest && arrival.PublishDelayMicros < *stamp.Earliest) *stamp.Earliest = arrival.PublishDelayMicros;
}
}  // namespace

std::string AcknowledgeInfos(TInfoList& infos, TTextList& lines, const std::string& current, std::string& lastId,
                             uint32_t tick, const std::string& nowText, uint64_t micros,
                             TLatencyHistogram* allSpread, uint32_t established, uint64_t* unnamedInfos,
                             const TStampReading* stamp) {
  lastId.clear();
  TTextList acks = ParseCommaList(current);
  const std::string canceledText = ValueOfName(lines, "CID");
  RemoveName(lines, "CID");

  for (const std::string& line : lines) {
    const TTextList items = ParseCommaList(line);
    const std::string info = ValueOfName(items, "Info");
    const std::string id = ValueOfName(items, "ID");
    // NOW is the server's local time of publishing in whole seconds: echoed back, but too
    // coarse to time the delivery with.
    std::string now = ValueOfName(items, "NOW");
    if (now.empty()) now = nowText;
    lastId = id;
    if (id.empty() && unnamedInfos) ++*unnamedInfos;
    TArrival arrival;
    arrival.Tick = tick;
    arrival.Micros = micros;
    arrival.NewToClient = IndexOfName(acks, id) < 0;
    arrival.Established = established;
    if (stamp && !stamp->Item.empty()) TimeFromStamp(*stamp, ValueOfName(items, stamp->Item), arrival);
    const uint64_t spread = NoteInfoArrival(infos, id, info, arrival);
    if (stamp && stamp->Ledger && stamp->All) MatchArrival(*stamp->Ledger, id, infos.find(id)->second, micros, *stamp->All);
    if (allSpread) allSpread->Record(spread);
    SetValueOfName(acks, id, now);
  }

  for (const std::string& canceled : ParseCommaList(canceledText)) {
    NoteInfoCancel(infos, canceled);
    RemoveName(acks, canceled);
  }
  return BuildCommaList(acks);
}
