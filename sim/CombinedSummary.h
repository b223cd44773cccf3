// One summary for several server processes on one port: what each saw, added up, so a load
// test's counts compare with one figure whatever the number of processes.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Adds up the summaries (as SummaryJson writes them): every count is summed, elapsed_s is
// the longest, infos are combined by id (counts summed, the earliest published_at_s and
// published_epoch_ms, canceled when any process canceled it). Each process publishes its own infos on the same schedule,
// so "published" counts every process's publications. peak_open adds up the peaks, which
// may have come at different moments: an upper bound of the peak of the sum. The result
// carries "processes" (how many summaries) and "processes_lost" (processes whose summary
// could not be had: a process that died), and "by_process", the summaries as they were.
nlohmann::ordered_json CombineSummaries(const std::vector<nlohmann::ordered_json>& summaries, int processesLost);
