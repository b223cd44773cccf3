/*
 * Prints and writes a merged report. PrintMergedSummary gives a heading with the shard indices,
 * then the same final summary one run prints, then any missing shards. MergedReportText formats
 * the report with an indent of 2 and ASCII escapes. WriteReportText sends the text to out or to a
 * file; if the file fails, it puts the text on err so the report is not lost.
 */
#include "app/headless/MergedSummary.h"

#include "app/headless/FinalSummary.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {
std::string Figure(const TReportJson& object, const char* key) {
  // A key that is absent shows as "?" so the heading still prints for a report built without it.
  return object.contains(key) ? object[key].dump() : std::string("?");
}
}  // namespace

void PrintMergedSummary(std::ostream& out, const TReportJson& merged) {
  const TReportJson& shards = merged["shards"];
  out << "Merged " << Figure(shards, "reports") << " reports";
  if (shards.contains("count")) {
    out << ": shards";
    const char* separator = " ";
    // Shards() writes "indices" only together with "count", so this list exists whenever count
    // does.
    for (const auto& i : shards["indices"]) {
      out << separator << i.dump();
      separator = ", ";
    }
    out << " of " << shards["count"].dump();
  }
  out << "\n";
  // The whole load's summary reads as one process's would: the same lines, names and table.
  const uint64_t elapsed = merged.contains("elapsed_ms") && merged["elapsed_ms"].is_number_unsigned()
                               ? merged["elapsed_ms"].get<uint64_t>()
                               : 0;
  // The seconds are truncated to one decimal, not rounded: 12345 ms gives "12.3 s", because 345 /
  // 100 = 3.
  PrintFinalSummary(out,
                    "=== final, merged (" + std::to_string(elapsed / 1000) + "." + std::to_string(elapsed % 1000 / 100) + " s)",
                    FiguresOfReport(merged));
  const std::vector<int64_t> missing = MissingShards(merged);
  if (!missing.empty()) {
    out << "Missing shards (no report):";
    for (const int64_t i : missing) out << " " << i;
    out << "\n";
  }
  out.flush();
}

std::string MergedReportText(const TReportJson& merged) { return merged.dump(2, ' ', true) + "\n"; }

bool WriteReportText(const std::string& path, const std::string& text, std::ostream& out, std::ostream& err) {
  if (path == "-") {
    out << text;
    out.flush();
    return true;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // The stream is checked after close, so a failure while flushing the file also counts as not
  // written.
  if (file) return true;
  const int cause = errno;
  err << "loadwright: cannot write the report to '" << path << "'"
      << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << "; it follows here\n"
      << text;
  err.flush();
  return false;
}
