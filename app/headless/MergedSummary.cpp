#include "app/headless/MergedSummary.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {
std::string Figure(const TReportJson& object, const char* key) {
  return object.contains(key) ? object[key].dump() : std::string("?");
}
}  // namespace

void PrintMergedSummary(std::ostream& out, const TReportJson& merged) {
  const TReportJson& shards = merged["shards"];
  out << "Merged " << Figure(shards, "reports") << " reports";
  if (shards.contains("count")) {
    out << ": shards";
    const char* separator = " ";
    for (const auto& i : shards["indices"]) {
      out << separator << i.dump();
      separator = ", ";
    }
    out << " of " << shards["count"].dump();
  }
  out << "\n";
  const TReportJson& c = merged["counters"];
  out << "Connected: " << Figure(c, "clients") << " of " << Figure(merged["settings"], "connections")
      << (c.contains("connecting") ? ", connecting " + Figure(c, "connecting") : std::string())
      << ", connects made " << Figure(c, "connects_made") << ", first replies " << Figure(c, "first_replies")
      << " (the last at " << Figure(c, "last_first_reply_ms") << " ms)\n";
  out << "OK: " << Figure(c, "ok_count") << ", infos: " << Figure(c, "info_count") << ", sent: "
      << Figure(c, "sent_count") << "\n";
  out << "Errors:";
  const char* separator = " ";
  for (const auto& [key, value] : merged["errors"].items()) {
    if (key == "total") continue;
    if (value.is_object()) {
      // http_status: "http_status 3 (503: 2, 404: 1)"; other_by_code: "(995: 2)" after "other".
      if (key != "other_by_code") {
        uint64_t sum = 0;
        for (const auto& [code, count] : value.items()) sum += count.is_number_unsigned() ? count.get<uint64_t>() : 0;
        out << separator << key << " " << sum;
        separator = ", ";
      }
      const char* inner = " (";
      for (const auto& [code, count] : value.items()) {
        out << inner << code << ": " << count.dump();
        inner = ", ";
      }
      if (!value.empty()) out << ")";
      continue;
    }
    out << separator << key << " " << value.dump();
    separator = ", ";
  }
  out << "\n";
  for (const auto& info : merged["infos"])
    out << info["id"].dump() << ": " << Figure(info, "count") << " from " << Figure(info, "first_ms") << " to "
        << Figure(info, "last_ms") << " ms\n";
  for (const auto& t : merged["thresholds"])
    out << "Threshold " << t.value("option", "") << " " << t.value("limit", "") << ": "
        << (t.value("passed", false) ? "passed, " : "crossed, ")
        << (t["actual"].is_null() ? std::string("no values") : t["actual"].dump() + " " + t.value("measure", ""))
        << "\n";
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
  if (file) return true;
  const int cause = errno;
  err << "loadwright: cannot write the report to '" << path << "'"
      << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << "; it follows here\n"
      << text;
  err.flush();
  return false;
}
