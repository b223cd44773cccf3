/*
 * Merges per-process summaries into one: AddInto folds each summary's keys into a running total,
 * recursing into objects and passing infos arrays to CombinedInfos, which merges entries by id.
 */
#include "sim/CombinedSummary.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace {

using Json = nlohmann::ordered_json;

void AddInto(Json& total, const Json& part);

// Numeric IDs in numeric order, then IDs brought to the publish endpoint as text.
using InfoKey = std::tuple<bool, uint64_t, std::string>;

// Numbers get false and strings true, so every numeric id sorts before any text id; numbers
// compare by value, texts by bytes.
InfoKey KeyOf(const Json& id) {
  if (id.is_string()) return {true, 0, id.get<std::string>()};
  return {false, id.get<uint64_t>(), std::string()};
}

Json CombinedInfos(const Json& a, const Json& b) {
  std::map<InfoKey, Json> byId;
  for (const Json* list : {&a, &b})
    for (const Json& info : *list) {
      // The first list to bring an id supplies the entry and later ones with that id merge into
      // it; output follows key order, not input order.
      auto [it, fresh] = byId.emplace(KeyOf(info.at("id")), info);
      if (fresh) continue;
      Json& t = it->second;
      t["published_at_s"] = std::min(t.at("published_at_s").get<double>(), info.at("published_at_s").get<double>());
      if (t.contains("published_epoch_ms") && info.contains("published_epoch_ms"))
        t["published_epoch_ms"] =
            std::min(t.at("published_epoch_ms").get<int64_t>(), info.at("published_epoch_ms").get<int64_t>());
      t["canceled"] = t.at("canceled").get<bool>() || info.at("canceled").get<bool>();
      for (const char* count : {"delivered", "acknowledged", "answers"})
        t[count] = t.at(count).get<uint64_t>() + info.at(count).get<uint64_t>();
    }
  Json out = Json::array();
  for (auto& [id, info] : byId) out.push_back(std::move(info));
  return out;
}

void AddInto(Json& total, const Json& part) {
  for (auto it = part.begin(); it != part.end(); ++it) {
    const std::string& key = it.key();
    if (!total.contains(key)) {
      total[key] = it.value();
      continue;
    }
    Json& mine = total[key];
    // The first summary's version stands; values that are neither numbers nor objects also keep
    // the first one seen.
    if (key == "version") continue;
    if (key == "elapsed_s")
      mine = std::max(mine.get<double>(), it.value().get<double>());
    else if (key == "infos")
      mine = CombinedInfos(mine, it.value());
    else if (mine.is_object())
      AddInto(mine, it.value());
    else if (mine.is_number_unsigned() && it.value().is_number_unsigned())
      mine = mine.get<uint64_t>() + it.value().get<uint64_t>();
    else if (mine.is_number() && it.value().is_number())
      mine = mine.get<double>() + it.value().get<double>();
  }
}

}  // namespace

Json CombineSummaries(const std::vector<Json>& summaries, int processesLost) {
  Json total = Json::object();
  for (const Json& s : summaries) AddInto(total, s);
  // Lost processes are counted here though they contributed nothing to the sums.
  total["processes"] = summaries.size() + static_cast<size_t>(processesLost);
  total["processes_lost"] = processesLost;
  total["by_process"] = summaries;
  return total;
}
