// The series lines of the shards (app/headless/SeriesLine.h) for the same interval made into
// one line of the whole load: counts and rates summed, objects key by key, latency
// distributions merged bucket by bucket, the elapsed time and the interval the longest
// shard's. Each shard measures its own interval, so the summed
// rates are exact only as far as the shards' clocks agree (to a few ms).
#pragma once
#include <vector>

#include <nlohmann/json.hpp>

nlohmann::ordered_json SumSeriesLines(const std::vector<nlohmann::ordered_json>& lines);
