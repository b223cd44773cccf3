/*
 * Merges shard report files into one report from the command line. Each named file is read whole
 * and parsed as JSON, and the list goes to MergeReports. The merged figures' summary is printed,
 * the merged report is written, and the exit code is chosen from it. A file that is unreadable or
 * not JSON stops the command before anything is merged or written.
 */
#include "app/headless/MergeCommand.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless/ExitCodes.h"
#include "app/headless/MergedSummary.h"
#include "app/headless/ReportMerge.h"
#include "cli/CommandLine.h"

int RunMerge(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Merges the JSON reports of the shards of one load into the whole load's report.", "loadwright merge"};
  std::vector<std::string> files;
  std::string jsonPath = "-";
  app.add_option("files", files, "Shard reports (--json of each shard)")->required()->type_name("FILE");
  app.add_option("--json", jsonPath, "Write the merged report to FILE; - for standard output (default)")
      ->type_name("FILE");
  // A non-negative code ends the command here with that code; a negative one means the arguments
  // were parsed and the merge goes on.
  if (const int code = ParseCommandLine(app, argc, argv, "loadwright merge", out, err); code >= 0) return code;

  std::vector<TShardReport> reports;
  for (const std::string& path : files) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      err << "loadwright merge: cannot read '" << path << "'\n";
      return kExitUsage;
    }
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, text that does not parse gives a discarded value instead of
    // throwing, and the next check catches it.
    TShardReport r{path, TReportJson::parse(text.str(), nullptr, false)};
    if (r.Report.is_discarded()) {
      err << "loadwright merge: '" << path << "' is not JSON\n";
      return kExitUsage;
    }
    reports.push_back(std::move(r));
  }
  TReportJson merged;
  // On failure MergeReports returns its reason, and nothing is printed or written.
  if (auto why = MergeReports(reports, merged)) {
    err << "loadwright merge: " << *why << "\n";
    return kExitUsage;
  }
  // With the report on standard output, the people's lines go to the error stream.
  PrintMergedSummary(jsonPath == "-" ? err : out, merged);
  // A report that lacks shards is still written in full, so its "missing" list can be read, before
  // the exit code marks it as incomplete.
  if (!WriteReportText(jsonPath, MergedReportText(merged), out, err)) return kExitNotWritten;
  if (!MissingShards(merged).empty()) {
    err << "loadwright merge: the merged report lacks shards; it is not the whole load's\n";
    return kExitNotWritten;
  }
  return MergedReportExitCode(merged);
}
