// The load's shape as the command line gives it: rates ("100/s"), the top-up interval and
// the stages ("30s:1000,2m:5000,30s:0"). Each reader returns why the text is refused, in
// words naming the bad part, or nothing when it is fine.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "driver/LoadShape.h"

// A rate per second: "100/s", "2.5/s" or a bare "100", above 0 and at most a million.
std::optional<std::string> ReadRate(const std::string& text, double& perSecond);

// The top-up interval: a positive time such as 5s or 500ms.
std::optional<std::string> ReadTick(const std::string& text, uint32_t& ms);

// Stages "TIME:TARGET,...": each a time (0 allowed: a jump) and a whole number of clients
// from 0; at least one stage, at most a week in all, some stage asking for a client.
std::optional<std::string> ReadStages(const std::string& text, std::vector<TLoadStage>& stages);

// The stages of one shard of count: each target divided as the clients are (the first
// shards take the remainder), so the shards' targets add up to the whole at every stage end.
std::vector<TLoadStage> ShardStages(const std::vector<TLoadStage>& stages, int64_t index, int64_t count);
