// The console's final summary: the same lines, names and latency table whether the figures
// come from this process's driver or from the merged reports of its shards (--processes).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/headless/ReportMerge.h"
#include "app/headless/ThresholdCheck.h"
#include "driver/DriverSnapshot.h"
#include "driver/StatusDisplay.h"

struct TFinalFigures {
  TStatusTexts Status;      // the labels and info lines
  TDriverSnapshot Snapshot;
  int64_t Target = 0;       // the clients asked for (all shards together)
  std::vector<TThresholdOutcome> Thresholds;
};

// The heading, the labels and info lines, then "Connects made", "Clients", "Totals",
// "Errors", the latency table, the early arrivals and publishes when there are any, and
// one line per threshold.
void PrintFinalSummary(std::ostream& out, const std::string& heading, const TFinalFigures& figures);

// The figures of a report as the console writes it (a merged one, say), read back: what the
// summary shows. Fields the report lacks stay empty.
TFinalFigures FiguresOfReport(const TReportJson& report);
