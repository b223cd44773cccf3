#include "app/headless/SeriesSum.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/headless/HistogramJson.h"

namespace {
using Json = nlohmann::ordered_json;

void Add(Json& total, const Json& part, const std::string& key) {
  if (part.is_object() && part.contains("buckets")) {
    // A latency distribution: the shards' buckets merged and its figures read again from
    // them (percentiles do not add up).
    TLatencyHistogram merged;
    if (total.is_object()) AddHistogramJson(nlohmann::json(total), merged);
    if (AddHistogramJson(nlohmann::json(part), merged)) total = Json(HistogramJson(merged));
  } else if (part.is_object()) {
    if (!total.is_object()) total = Json::object();
    for (const auto& [k, v] : part.items()) Add(total[k], v, k);
  } else if (part.is_number_unsigned() || part.is_number_integer()) {
    // Times are the same moment in every shard; everything else adds up.
    if (key == "elapsed_ms" || key == "interval_ms")
      total = std::max(total.is_number() ? total.get<int64_t>() : 0, part.get<int64_t>());
    else
      total = (total.is_number() ? total.get<int64_t>() : 0) + part.get<int64_t>();
  } else if (part.is_number()) {
    const double sum = (total.is_number() ? total.get<double>() : 0.0) + part.get<double>();
    total = std::round(sum * 1000.0) / 1000.0;
  } else if (total.is_null()) {
    total = part;
  }
}
}  // namespace

nlohmann::ordered_json SumSeriesLines(const std::vector<nlohmann::ordered_json>& lines) {
  Json sum = Json::object();
  for (const Json& line : lines) Add(sum, line, "");
  return sum;
}
