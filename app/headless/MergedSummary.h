// What people read about a merged report (loadwright merge, --processes): the whole load's
// figures in a few lines, and where the merged report goes.
#pragma once
#include <iosfwd>
#include <string>

#include "app/headless/ReportMerge.h"

// "Merged 4 reports: shards 0, 1, 2, 3 of 4", then the summary one process prints at its
// end (app/headless/FinalSummary.h) for the whole load, and the missing shards when there are.
void PrintMergedSummary(std::ostream& out, const TReportJson& merged);

// The merged report as the console writes its own: indented, ASCII only.
std::string MergedReportText(const TReportJson& merged);

// Writes text to path ("-": to out). When the file cannot be written, says so on err and
// puts the text there instead, as a run's own report does; false then.
bool WriteReportText(const std::string& path, const std::string& text, std::ostream& out, std::ostream& err);
