// Response bodies read into a client record: a run of arbitrary bodies through
// ProcessInfoResponse, and AcknowledgeInfos on arbitrary lines and lists, each checked
// against a plain model of the record, the acknowledgement list and the info tally. The
// comma lists themselves are read and written with the driver's own functions (their
// target is fuzz_comma_list).
//
// Input (FuzzedDataProvider): the mode, then bodies (or lines, the current list and the
// time text) as backslash-escaped strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "driver/ClientRecords.h"
#include "driver/CommaList.h"
#include "driver/InfoAcknowledgement.h"
#include "platform/TextCompare.h"
#include "tests/driver/FakeChannel.h"

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::UpperByte(static_cast<uint8_t>(a[i])) != platform::UpperByte(static_cast<uint8_t>(b[i])))
      return false;
  return true;
}

// A line or item is name "=" value when the text before its first "=" is the name.
bool Named(const std::string& line, const std::string& name) {
  const size_t eq = line.find('=');
  return eq != std::string::npos && SameNoCase(line.substr(0, eq), name);
}

// Index of the first line named name, or the number of lines.
size_t Find(const TTextList& lines, const std::string& name) {
  size_t i = 0;
  while (i < lines.size() && !Named(lines[i], name)) ++i;
  return i;
}

std::string Value(const TTextList& lines, const std::string& name) {
  const size_t i = Find(lines, name);
  return i == lines.size() ? "" : lines[i].substr(lines[i].find('=') + 1);
}

void Remove(TTextList& lines, const std::string& name) {
  const size_t i = Find(lines, name);
  if (i < lines.size()) lines.erase(lines.begin() + static_cast<long>(i));
}

// Blanks and controls off both ends, a zero byte ends the text, then lines at CR LF, CR or
// LF; a break at the very end adds no line.
TTextList BodyLines(const std::string& body) {
  size_t b = 0, e = body.size();
  while (b < e && static_cast<unsigned char>(body[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(body[e - 1]) <= 32) --e;
  std::string text = body.substr(b, e - b);
  text = text.substr(0, text.find('\0'));
  TTextList lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct ModelInfo {
  std::string id;  // as first seen
  TInfoListData data;
};
using TModelInfos = std::vector<ModelInfo>;

ModelInfo* FindInfo(TModelInfos& infos, const std::string& id) {
  for (auto& info : infos)
    if (SameNoCase(info.id, id)) return &info;
  return nullptr;
}

std::string Merge(TTextList& lines, const std::string& name, const std::string& current) {
  TTextList items = ParseCommaList(current);
  const size_t i = Find(lines, name);
  if (i < lines.size()) {
    for (const auto& item : ParseCommaList(lines[i].substr(lines[i].find('=') + 1))) items.push_back(item);
    lines.erase(lines.begin() + static_cast<long>(i));
  }
  return BuildCommaList(items);
}

std::string Acknowledge(TModelInfos& infos, TTextList lines, const std::string& current, std::string& lastId,
                        uint32_t tick, const std::string& nowText) {
  lastId.clear();
  TTextList acks = ParseCommaList(current);
  const std::string canceled = Value(lines, "CID");
  Remove(lines, "CID");
  for (const auto& line : lines) {
    const TTextList items = ParseCommaList(line);
    const std::string id = Value(items, "ID");
    std::string now = Value(items, "NOW");
    if (now.empty()) now = nowText;
    lastId = id;
    ModelInfo* info = FindInfo(infos, id);
    if (!info) {
      infos.push_back({id, {}});
      info = &infos.back();
      info->data.FirstTick = tick;
    }
    info->data.Info = Value(items, "Info");
    info->data.Canceled = false;
    info->data.LastTick = tick;
    ++info->data.Count;
    const size_t at = Find(acks, id);
    if (at < acks.size())
      acks[at] = id + "=" + now;
    else
      acks.push_back(id + "=" + now);
  }
  for (const auto& c : ParseCommaList(canceled)) {
    if (ModelInfo* info = FindInfo(infos, c)) {
      if (!info->data.Canceled) info->data.Count = 0;
      info->data.Canceled = true;
      ++info->data.Count;
    }
    Remove(acks, c);
  }
  return BuildCommaList(acks);
}

void CheckTally(const TInfoList& real, const TModelInfos& model, const std::string& detail) {
  FUZZ_CHECK(real.size() == model.size(), detail);
  for (const auto& m : model) {
    const auto it = real.find(m.id);
    FUZZ_CHECK(it != real.end() && it->first == m.id, detail + " id " + m.id);
    const TInfoListData& d = it->second;
    FUZZ_CHECK(d.Info == m.data.Info && d.Canceled == m.data.Canceled && d.FirstTick == m.data.FirstTick &&
                   d.LastTick == m.data.LastTick && d.Count == m.data.Count && d.MaxPerSecond == 0,
               detail + " id " + m.id);
  }
  // The tally's order is a strict order of the ids.
  const std::string* previous = nullptr;
  for (const auto& [id, data] : real) {
    if (previous)
      FUZZ_CHECK(platform::CompareTextNoCase(*previous, id) < 0 && platform::CompareTextNoCase(id, *previous) > 0,
                 *previous + " / " + id);
    previous = &id;
  }
}

const std::string kNowText = "06.12.2026 09:05:07";  // the example time

void RunBodies(FuzzedDataProvider& in) {
  TDriverState state;
  UseExampleEnvironment(state);
  uint32_t tick = 1000;
  state.Clock.Tick = [&tick] { return tick; };
  auto channel = DnMake<TFakeChannel>();
  auto other = DnMake<TFakeChannel>();
  AddClient(state, channel.get(), "127.0.0.2");
  AddClient(state, other.get(), "127.0.0.3");
  // The model of a record: the fields a response may change, and the identity it must not.
  struct TModel {
    std::string OliList, AcList, IdList;
    uint64_t UserNumber;
    std::array<uint8_t, 16> Guid;
  };
  const auto modelOf = [](const TChannelData& rec) {
    return TModel{rec.OliList, rec.AcList, rec.IdList, rec.UserNumber, rec.Guid};
  };
  const TModel otherBefore = modelOf(state.ClientList.find(ChannelIdentity(other.get()))->second);
  TModel model = modelOf(state.ClientList.find(ChannelIdentity(channel.get()))->second);
  TModelInfos infos;

  for (int n = 0; n < 16 && in.remaining_bytes() > 0; ++n) {
    const std::string body = in.ConsumeRandomLengthString(1024);
    tick += 7;
    std::string lastId = "<untouched>", address = "<untouched>", status = "<untouched>";
    FUZZ_CHECK(ProcessInfoResponse(state, channel.get(), body, lastId, address, status), body);

    TTextList lines = BodyLines(body);
    std::string modelLastId = "<untouched>", modelStatus = "<untouched>";
    model.OliList = Merge(lines, "OffLineInfos", model.OliList);
    model.AcList = Merge(lines, "Channels", model.OliList);
    if (lines.empty()) {
      modelStatus = "OK";
    } else {
      model.IdList = Acknowledge(infos, lines, model.IdList, modelLastId, tick, kNowText);
    }

    std::unique_lock<TClientLock> write(state.ClientLock);
    const TChannelData& rec = *FindClient(state, channel.get());
    FUZZ_CHECK(address == "127.0.0.2", body);
    FUZZ_CHECK(status == modelStatus && lastId == modelLastId, body + " -> " + status + " " + lastId);
    FUZZ_CHECK(rec.OliList == model.OliList, body + " -> " + rec.OliList + " vs " + model.OliList);
    FUZZ_CHECK(rec.AcList == model.AcList, body + " -> " + rec.AcList + " vs " + model.AcList);
    FUZZ_CHECK(rec.IdList == model.IdList, body + " -> " + rec.IdList + " vs " + model.IdList);
    FUZZ_CHECK(ParseCommaList(rec.IdList).front() == "0", rec.IdList);  // never replaced or removed
    FUZZ_CHECK(rec.UserNumber == model.UserNumber && rec.Guid == model.Guid && *rec.Host == "127.0.0.2", body);
    const TChannelData& o = *FindClient(state, other.get());
    FUZZ_CHECK(o.OliList == otherBefore.OliList && o.AcList == otherBefore.AcList && o.IdList == otherBefore.IdList,
               body);
    CheckTally(state.InfoList, infos, body);
  }

  // A channel without a record: false, and nothing changes.
  auto stranger = DnMake<TFakeChannel>();
  std::string lastId = "keep", address = "keep", status = "keep";
  const size_t tally = state.InfoList.size();
  FUZZ_CHECK(!ProcessInfoResponse(state, stranger.get(), "ID=1,Info=x", lastId, address, status), "");
  FUZZ_CHECK(lastId + address + status == "keepkeepkeep" && state.InfoList.size() == tally, "");
}

void RunAcknowledge(FuzzedDataProvider& in) {
  std::string nowText = in.ConsumeRandomLengthString(32);
  if (nowText.empty()) nowText = kNowText;  // the clock's text is never empty
  TInfoList real;
  TModelInfos model;
  std::string current = in.ConsumeRandomLengthString(256);
  for (uint32_t tick = 1; tick <= 4 && in.remaining_bytes() > 0; ++tick) {
    TTextList lines;
    const int count = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < count; ++i) lines.push_back(in.ConsumeRandomLengthString(128));
    std::string lastId = "<untouched>", modelLastId;
    TTextList realLines = lines;
    const std::string next = AcknowledgeInfos(real, realLines, current, lastId, tick, nowText);
    const std::string expected = Acknowledge(model, lines, current, modelLastId, tick, nowText);
    FUZZ_CHECK(next == expected && lastId == modelLastId, current + " -> " + next + " vs " + expected);
    CheckTally(real, model, current);
    current = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    RunAcknowledge(in);
  else
    RunBodies(in);
  return 0;
}
