#include "driver/InfoAcknowledgement.h"

#include "driver/CommaList.h"
#include "driver/NameValueLines.h"
#include "driver/PublishLedger.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <forward_list>
#include <string_view>
#include <vector>

#include "platform/TextCompare.h"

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
// Text undone from doubled quotes, of the old list's items and of the reply's values: kept for
// the whole fold, because the list keeps views of both until it is written again.
using TUndoneTexts = std::forward_list<std::string>;

// An arrival against the server's publish stamp: a whole number of epoch ms; anything else
// is no stamp. An arrival before it is counted apart, never dropped.
void TimeFromStamp(const TStampReading& stamp, std::string_view value, TArrival& arrival) {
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

// The values an info line is read for: of each name, the value of its first item (the text
// after the item's first "="), as ValueOfName finds it; empty when no item has the name.
// Read in one pass over the line's items without copying them: every reply of every client
// comes this way. A value whose item had doubled quotes to undo is kept in undone.
class TInfoLineValues {
public:
  enum : size_t { kInfo, kId, kNow, kStamp, kCount };

  TInfoLineValues(std::string_view line, std::string_view stampItem, std::string& scratch, TUndoneTexts& undone) {
    const std::string_view names[kCount] = {"Info", "ID", "NOW", stampItem};
    const size_t wanted = stampItem.empty() ? kStamp : kCount;
    ForEachCommaItem(line, scratch, [&](std::string_view item, bool inScratch) {
      // No break: the stamp item may bear the name of another value.
      for (size_t i = 0; i < wanted; ++i) {
        if (found_[i] || !LineHasName(item, names[i])) continue;
        found_[i] = true;
        values_[i] = item.substr(item.find('=') + 1);
        if (inScratch) values_[i] = undone.emplace_front(values_[i]);
      }
    });
  }
  TInfoLineValues(const TInfoLineValues&) = delete;
  TInfoLineValues& operator=(const TInfoLineValues&) = delete;

  std::string_view operator[](size_t i) const { return values_[i]; }

private:
  bool found_[kCount] = {};
  std::string_view values_[kCount];
};

// The client's acknowledgement list while a reply is folded in. An entry is an item of the
// list as it was (a view into it) or one this reply set: id "=" now, kept as the two views
// and joined only when the list is written again. Every view points into the list, the
// reply's lines, the time text or undone, all of which outlive the fold.
class TAckList {
public:
  TAckList(std::string_view current, TUndoneTexts& undone) : entries_(tEntries) {
    entries_.clear();
    std::string scratch;
    ForEachCommaItem(current, scratch, [this, &undone](std::string_view item, bool inScratch) {
      if (inScratch) item = undone.emplace_front(item);
      entries_.push_back({item, {}, false});
    });
  }

  // Whether an item is named id (the text before its first "=", without regard to case).
  bool Holds(std::string_view id) const { return Find(id) != entries_.size(); }

  // SetValueOfName: the first item named id becomes id=now, else id=now is appended; an
  // empty now removes that item instead.
  void Set(std::string_view id, std::string_view now) {
    const size_t at = Find(id);
    if (now.empty()) {
      if (at != entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(at));
      return;
    }
    const TEntry entry{id, now, true};
    if (at != entries_.size())
      entries_[at] = entry;
    else
      entries_.push_back(entry);
  }

  // RemoveName: the first item named id goes.
  void Remove(std::string_view id) {
    const size_t at = Find(id);
    if (at != entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(at));
  }

  // BuildCommaList of the items.
  std::string Build() const {
    if (entries_.size() == 1 && !entries_[0].joined && entries_[0].text.empty()) return "\"\"";
    size_t size = entries_.size();
    for (const TEntry& e : entries_) size += e.text.size() + e.value.size() + 3;
    std::string out;
    out.reserve(size);
    std::string& joined = tJoined;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i > 0) out += ',';
      const TEntry& e = entries_[i];
      if (e.joined) {
        joined.assign(e.text).append(1, '=').append(e.value);
        AppendCommaItem(out, joined);
      } else {
        AppendCommaItem(out, e.text);
      }
    }
    return out;
  }

private:
  struct TEntry {
    std::string_view text;   // the whole item, or the id of a joined one
    std::string_view value;  // a joined item's time
    bool joined;
  };

  // LineHasName of the item; a joined item's name is its id up to the id's own first "=".
  static bool Named(const TEntry& e, std::string_view id) {
    if (!e.joined) return LineHasName(e.text, id);
    return platform::SameTextNoCase(e.text.substr(0, e.text.find('=')), id);
  }
  size_t Find(std::string_view id) const {
    size_t i = 0;
    while (i < entries_.size() && !Named(entries_[i], id)) ++i;
    return i;
  }

  // This thread's storage, kept from one reply to the next: a fold makes no allocation for
  // its entries or the item it joins.
  static thread_local std::vector<TEntry> tEntries;
  static thread_local std::string tJoined;

  std::vector<TEntry>& entries_;
};
thread_local std::vector<TAckList::TEntry> TAckList::tEntries;
thread_local std::string TAckList::tJoined;
}  // namespace

std::string AcknowledgeInfos(TInfoList& infos, TTextList& lines, const std::string& current, std::string& lastId,
                             uint32_t tick, const std::string& nowText, uint64_t micros,
                             TLatencyHistogram* allSpread, uint32_t established, uint64_t* unnamedInfos,
                             const TStampReading* stamp) {
  lastId.clear();
  TUndoneTexts undone;
  TAckList acks(current, undone);
  const std::string canceledText = ValueOfName(lines, "CID");
  RemoveName(lines, "CID");

  const std::string_view stampItem = stamp ? stamp->Item : std::string_view();
  std::string scratch;
  for (const std::string& line : lines) {
    const TInfoLineValues values(line, stampItem, scratch, undone);
    const std::string_view id = values[TInfoLineValues::kId];
    // NOW is the server's local time of publishing in whole seconds: echoed back, but too
    // coarse to time the delivery with.
    std::string_view now = values[TInfoLineValues::kNow];
    if (now.empty()) now = nowText;
    lastId.assign(id);
    if (id.empty() && unnamedInfos) ++*unnamedInfos;
    TArrival arrival;
    arrival.Tick = tick;
    arrival.Micros = micros;
    arrival.NewToClient = !acks.Holds(id);
    arrival.Established = established;
    if (!stampItem.empty()) TimeFromStamp(*stamp, values[TInfoLineValues::kStamp], arrival);
    const uint64_t spread = NoteInfoArrival(infos, id, values[TInfoLineValues::kInfo], arrival);
    if (stamp && stamp->Ledger && stamp->All)
      MatchArrival(*stamp->Ledger, std::string(id), infos.find(id)->second, micros, *stamp->All);
    if (allSpread) allSpread->Record(spread);
    acks.Set(id, now);
  }

  for (const std::string& canceled : ParseCommaList(canceledText)) {
    NoteInfoCancel(infos, canceled);
    acks.Remove(canceled);
  }
  return acks.Build();
}
