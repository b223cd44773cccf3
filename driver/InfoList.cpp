#include "driver/InfoList.h"

#include "driver/DriverLatency.h"

uint64_t NoteInfoArrival(TInfoList& infos, const std::string& id, const std::string& info, uint32_t tick,
                         uint64_t micros) {
  auto it = infos.find(id);
  if (it == infos.end()) {
    it = infos.emplace(id, TInfoListData{}).first;
    it->second.FirstTick = tick;
    it->second.FirstMicros = micros;
  }
  TInfoListData& data = it->second;
  data.Info = info;
  data.Canceled = false;
  data.LastTick = tick;
  ++data.Count;
  const uint64_t spread = MicrosSince(data.FirstMicros, micros);
  data.Spread->Record(spread);
  return spread;
}

void NoteInfoCancel(TInfoList& infos, const std::string& id) {
  const auto it = infos.find(id);
  if (it == infos.end()) return;
  TInfoListData& data = it->second;
  if (!data.Canceled) data.Count = 0;
  data.Canceled = true;
  ++data.Count;
}
