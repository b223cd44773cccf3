#include "driver/InfoList.h"

void NoteInfoArrival(TInfoList& infos, const std::string& id, const std::string& info, uint32_t tick) {
  auto it = infos.find(id);
  if (it == infos.end()) {
    it = infos.emplace(id, TInfoListData{}).first;
    it->second.FirstTick = tick;
  }
  TInfoListData& data = it->second;
  data.Info = info;
  data.Canceled = false;
  data.LastTick = tick;
  ++data.Count;
}

void NoteInfoCancel(TInfoList& infos, const std::string& id) {
  const auto it = infos.find(id);
  if (it == infos.end()) return;
  TInfoListData& data = it->second;
  if (!data.Canceled) data.Count = 0;
  data.Canceled = true;
  ++data.Count;
}
