/*
 * Merges the JSON reports of one load's shards into the whole load's report. TMerger first checks
 * that every report comes from the same load and that no shard appears twice. It then builds a
 * time line from each shard's offset to the earliest start. Next it sums counters, errors, infos
 * and latency histograms, shifting every time point by its shard's offset. Thresholds are checked
 * again on the merged figures instead of combining the shards' verdicts. Any refusal is thrown as
 * TMergeError and any malformed JSON raises a library exception, and MergeReports turns either
 * into a reason string.
 */
#include "app/headless/ReportMerge.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include "app/headless/ExitCodes.h"
#include "app/headless/HistogramJson.h"
#include "app/headless/InfoOrder.h"
#include "app/headless/JsonValues.h"
#include "app/headless/ThresholdCheck.h"
#include "driver/LatencyHistogram.h"
#include "driver/StatusDisplay.h"

namespace {

using Json = TReportJson;

// A failure to merge, with its reason; caught once at the top.
struct TMergeError {
  std::string Why;
};

// Every refusal unwinds to MergeReports, which is the only place that catches TMergeError.
[[noreturn]] void Refuse(const std::string& why) { throw TMergeError{why}; }

// Accepts only non-negative integers: -1 and 2.5 are both refused, while 7 passes whether it is
// stored as signed or unsigned.
uint64_t Count(const Json& value, const std::string& name, const std::string& what) {
  // A report read from text has its counts unsigned; one built in memory may have them signed.
  if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<int64_t>() < 0))
    Refuse("'" + name + "': " + what + " is not a count: " + value.dump());
  return value.get<uint64_t>();
}

// Refuses when the value is not an object, so a field of an array or number is reported by name
// instead of throwing.
const Json& Field(const Json& object, const char* key, const std::string& name) {
  if (!object.is_object() || !object.contains(key)) Refuse("'" + name + "' has no \"" + key + "\"");
  return object[key];
}

// Milliseconds since the epoch of "2026-01-31T12:34:56.789Z"; nothing for another form.
std::optional<int64_t> EpochMs(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  std::tm utc{};
  int ms = 0;
  // All seven fields must be read, so a time without the ".mmm" milliseconds gives nothing;
  // "...T12:34:56.789Z" gives ms = 789, and timegm reads the fields as UTC.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &ms) != 7)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<int64_t>(::timegm(&utc)) * 1000 + ms;
}

// The settings that must be the same in every shard: all but the share and the user-id base.
Json CommonSettings(const TShardReport& r) {
  // Connections are each shard's own share and are expected to differ. In a shard's report, "user"
  // is replaced by the shard block's user, which every shard of the load must share.
  Json settings = Field(r.Report, "settings", r.Name);
  settings.erase("connections");
  if (r.Report.contains("shard"))
    settings["user"] = Field(r.Report["shard"], "user", r.Name);
  return settings;
}

// Both directions are checked, so a key that only one side has is also a difference. For example,
// {"rate":10} against {"rate":20} gives "rate: 10 against 20"; equal objects give "".
std::string FirstDifference(const Json& a, const Json& b) {
  for (const auto& [key, value] : a.items())
    if (!b.contains(key) || b[key] != value)
      return key + ": " + value.dump() + " against " + (b.contains(key) ? b[key].dump() : std::string("none"));
  for (const auto& [key, value] : b.items())
    if (!a.contains(key)) return key + ": none against " + value.dump();
  return "";
}

// Adds what the same key holds in every report: counts summed, objects key by key.
void SumInto(Json& total, const Json& part, const std::string& name, const std::string& path) {
  // A null total takes the shape of the first part. For example, {"total":3,"by":{"x":1}} plus
  // {"total":2,"by":{"y":4}} gives {"total":5,"by":{"x":1,"y":4}}. Every leaf must pass Count; a
  // key that is an object in one report and a number in another ends in a JSON exception, which is
  // caught at the top.
  if (part.is_object()) {
    if (total.is_null()) total = Json::object();
    for (const auto& [key, value] : part.items()) SumInto(total[key], value, name, path + "." + key);
    return;
  }
  const uint64_t n = Count(part, name, path);
  total = (total.is_null() ? 0 : total.get<uint64_t>()) + n;
}

void MergeHistogramInto(TLatencyHistogram& histogram, const Json& value, const std::string& name,
                        const std::string& path) {
  // The value is converted to the nlohmann::json type that AddHistogramJson reads; its buckets are
  // added to the histogram.
  if (!AddHistogramJson(nlohmann::json(value), histogram))
    Refuse("'" + name + "': " + path + " is not a latency distribution");
}

// Only objects with "buckets" are merged as distributions; other entries are carried over as they
// are.
bool IsHistogram(const Json& value) { return value.is_object() && value.contains("buckets"); }

class TMerger {
public:
  explicit TMerger(const std::vector<TShardReport>& reports) : reports_(reports) {}

  // The order of steps matters. CheckSameLoad sets shardCount_ and indices_, and TimeLine sets
  // offsets_, which later steps index by each report's position. Thresholds are then checked
  // before the counters are moved into the result.
  Json Merge() {
    if (reports_.empty()) Refuse("no report to merge");
    for (const TShardReport& r : reports_) {
      if (!r.Report.is_object() || !r.Report.contains("counters") || !r.Report.contains("settings"))
        Refuse("'" + r.Name + "' is not a loadwright report (no \"counters\" or \"settings\")");
    }
    CheckSameLoad();
    TimeLine();
    Json merged;
    merged["version"] = reports_.front().Report.value("version", Json());
    // The merged start is the earliest shard's, and it appears only when every report had a
    // readable start.
    if (startMs_) merged["started_at"] = IsoUtcText(std::chrono::system_clock::time_point(std::chrono::milliseconds(*startMs_)));
    merged["stop_reason"] = StopReason();
    merged["settings"] = Settings();
    merged["shards"] = Shards();
    // For example, shard A starts at offset 0 and runs 10000 ms, and shard B starts 500 ms later
    // and runs 9800 ms: elapsed is max(10000, 10300) = 10300.
    merged["elapsed_ms"] = LatestPoint("elapsed_ms", [](const Json& r) { return &r; });
    Json counters = Counters();
    Json errors = Errors();
    Json infos = Infos();
    Json latency;
    if (std::any_of(reports_.begin(), reports_.end(), [](const TShardReport& r) { return r.Report.contains("latency"); }))
      latency = Latency();
    merged["thresholds"] = Thresholds(merged["settings"], merged["elapsed_ms"], counters, errors, infos, latency);
    merged["counters"] = std::move(counters);
    merged["errors"] = std::move(errors);
    merged["infos"] = std::move(infos);
    if (!latency.is_null()) merged["latency"] = std::move(latency);
    // What this version does not know of goes on as the first report has it.
    for (const auto& [key, value] : reports_.front().Report.items())
      if (!merged.contains(key) && key != "status" && key != "shard") merged[key] = value;
    return merged;
  }

private:
  // Every report must be a shard's or none may be, and all must share the common settings and the
  // threshold specs. Shard reports must also agree on count and connections, have an index below
  // count, and not repeat an index. For example, with count 4, index 4 is out of range and a
  // second index 2 is refused.
  void CheckSameLoad() {
    const TShardReport& first = reports_.front();
    const Json settings = CommonSettings(first);
    const bool sharded = first.Report.contains("shard");
    for (const TShardReport& r : reports_) {
      if (r.Report.contains("shard") != sharded)
        Refuse("'" + r.Name + "' and '" + first.Name + "': one is a shard's report, the other not");
      const std::string difference = FirstDifference(settings, CommonSettings(r));
      if (!difference.empty())
        Refuse("'" + r.Name + "' was run with other settings than '" + first.Name + "' (" + difference + ")");
      if (ThresholdSpecs(r) != ThresholdSpecs(first))
        Refuse("'" + r.Name + "' was run with other thresholds than '" + first.Name + "'");
    }
    if (!sharded) return;
    const Json& shard = first.Report["shard"];
    shardCount_ = Count(Field(shard, "count", first.Name), first.Name, "shard.count");
    totalClients_ = Count(Field(shard, "connections", first.Name), first.Name, "shard.connections");
    std::map<uint64_t, std::string> seen;
    for (const TShardReport& r : reports_) {
      const Json& s = r.Report["shard"];
      if (Count(Field(s, "count", r.Name), r.Name, "shard.count") != shardCount_ ||
          Count(Field(s, "connections", r.Name), r.Name, "shard.connections") != totalClients_)
        Refuse("'" + r.Name + "' is a shard of another load than '" + first.Name + "' (shard count or connections)");
      const uint64_t index = Count(Field(s, "index", r.Name), r.Name, "shard.index");
      if (index >= shardCount_) Refuse("'" + r.Name + "': shard index " + std::to_string(index) + " out of range");
      if (const auto [it, added] = seen.emplace(index, r.Name); !added)
        Refuse("'" + r.Name + "' and '" + it->second + "' are both shard " + std::to_string(index));
      indices_.push_back(index);
    }
    // Sorted so that Shards() can find the gaps with binary_search.
    std::sort(indices_.begin(), indices_.end());
  }

  // Only option, limit and measure are compared, in order; the passed/actual figures differ
  // between shards and are ignored.
  static Json ThresholdSpecs(const TShardReport& r) {
    Json specs = Json::array();
    for (const Json& t : r.Report.value("thresholds", Json::array()))
      specs.push_back({t.value("option", Json()), t.value("limit", Json()), t.value("measure", Json())});
    return specs;
  }

  // Each shard's start against the earliest; all 0 when a report has no start.
  void TimeLine() {
    std::vector<int64_t> starts;
    for (const TShardReport& r : reports_) {
      const auto ms = r.Report.contains("started_at") ? EpochMs(r.Report["started_at"]) : std::nullopt;
      if (!ms) {
        offsets_.assign(reports_.size(), 0);
        return;
      }
      starts.push_back(*ms);
    }
    startMs_ = *std::min_element(starts.begin(), starts.end());
    for (const int64_t s : starts) offsets_.push_back(static_cast<uint64_t>(s - *startMs_));
  }

  // The latest of a time point (ms since each shard's start) on the merged time line.
  template <class F>
  uint64_t LatestPoint(const char* key, F objectOf) const {
    uint64_t latest = 0;
    for (size_t i = 0; i < reports_.size(); ++i) {
      const Json* object = objectOf(reports_[i].Report);
      latest = std::max(latest, offsets_[i] + Count(Field(*object, key, reports_[i].Name), reports_[i].Name, key));
    }
    return latest;
  }

  // "interrupt" beats "duration", and one reason shared by all is kept. Two different reasons that
  // are neither of these give "duration". A report with no stop_reason adds "" as its reason.
  std::string StopReason() const {
    std::set<std::string> reasons;
    for (const TShardReport& r : reports_) reasons.insert(r.Report.value("stop_reason", std::string()));
    if (reasons.count("interrupt")) return "interrupt";
    if (reasons.count("duration")) return "duration";
    return reasons.size() == 1 ? *reasons.begin() : "duration";
  }

  // The first report's settings with the summed connections, i.e. the whole load's, and for shards
  // the user base from the shard block.
  Json Settings() const {
    Json settings = reports_.front().Report["settings"];
    uint64_t connections = 0;
    for (const TShardReport& r : reports_)
      connections += Count(Field(r.Report["settings"], "connections", r.Name), r.Name, "settings.connections");
    settings["connections"] = connections;
    if (reports_.front().Report.contains("shard")) settings["user"] = reports_.front().Report["shard"]["user"];
    return settings;
  }

  Json Shards() const {
    Json shards;
    shards["reports"] = reports_.size();
    // Unsharded reports get only a report count, and MissingShards then finds nothing.
    if (shardCount_ == 0) return shards;
    shards["count"] = shardCount_;
    shards["connections"] = totalClients_;
    shards["indices"] = indices_;
    Json missing = Json::array();
    // For example, count 4 with indices 0, 1, 3 gives missing [2].
    for (uint64_t i = 0; i < shardCount_; ++i)
      if (!std::binary_search(indices_.begin(), indices_.end(), i)) missing.push_back(i);
    shards["missing"] = std::move(missing);
    return shards;
  }

  Json Counters() const {
    Json counters = Json::object();
    for (const TShardReport& r : reports_) {
      for (const auto& [key, value] : Field(r.Report, "counters", r.Name).items()) {
        // These are moments or durations, not counts, so summing them would be meaningless; they
        // are combined below instead.
        if (key == "ramp_ms" || key == "last_first_reply_ms" || key == "established_ms" || key == "all_replied_ms")
          continue;
        SumInto(counters[key], value, r.Name, "counters." + key);
      }
    }
    uint64_t ramp = 0, lastFirstReply = 0;
    for (size_t i = 0; i < reports_.size(); ++i) {
      const Json& c = reports_[i].Report["counters"];
      const std::string& name = reports_[i].Name;
      // ramp_ms is a duration, so it takes the largest value without an offset.
      if (c.contains("ramp_ms")) ramp = std::max(ramp, Count(c["ramp_ms"], name, "counters.ramp_ms"));
      // A shard without a first reply has no such moment.
      if (c.contains("last_first_reply_ms") && c.value("first_replies", Json(0)) != 0)
        lastFirstReply = std::max(lastFirstReply, offsets_[i] + Count(c["last_first_reply_ms"], name, "counters.last_first_reply_ms"));
    }
    // In the order a single run writes them.
    Json ordered = Json::object();
    for (const auto& [key, value] : reports_.front().Report["counters"].items()) {
      if (key == "ramp_ms") ordered[key] = ramp;
      else if (key == "last_first_reply_ms") ordered[key] = lastFirstReply;
      else if (key == "established_ms" || key == "all_replied_ms") ordered[key] = LatestMoment(key);
      else ordered[key] = counters[key];
    }
    for (const auto& [key, value] : counters.items())
      if (!ordered.contains(key)) ordered[key] = value;
    return ordered;
  }

  // A moment every shard must have reached (all its clients established, say): the latest on
  // the merged time line, or null when a shard never got there.
  Json LatestMoment(const std::string& key) const {
    uint64_t latest = 0;
    for (size_t i = 0; i < reports_.size(); ++i) {
      const Json& c = reports_[i].Report["counters"];
      if (!c.contains(key) || c[key].is_null()) return nullptr;
      latest = std::max(latest, offsets_[i] + Count(c[key], reports_[i].Name, "counters." + key));
    }
    return latest;
  }

  Json Errors() const {
    Json errors = Json::object();
    for (const TShardReport& r : reports_)
      if (r.Report.contains("errors")) SumInto(errors, r.Report["errors"], r.Name, "errors");
    return errors;
  }

  // The measures come only from the merged figures: lost is errors.total and connected is
  // counters.clients. Delivery comes from infos that carry reached counts, and each p99 is the
  // merged histogram's 0.99 quantile divided by 1000. Each rule from the first report, which
  // CheckSameLoad has matched against all others, is parsed again and checked on its own against
  // the merged target.
  Json Thresholds(const Json& settings, const Json& elapsedMs, const Json& counters, const Json& errors,
                  const Json& infos, const Json& latency) const {
    Json out = Json::array();
    TRunMeasures measures;
    measures["lost"] = static_cast<double>(errors.value("total", uint64_t{0}));
    measures["connected"] = static_cast<double>(counters.value("clients", uint64_t{0}));
    std::vector<TInfoDelivery> deliveries;
    for (const Json& f : infos)
      if (f.contains("reached") && f.contains("established_at_first"))
        deliveries.push_back({f["reached"].get<double>(), f["established_at_first"].get<double>(), f.value("canceled", false),
                              f.value("first_ms", 0.0)});
    std::optional<double> runMs;
    if (elapsedMs.is_number()) runMs = elapsedMs.get<double>();
    if (const auto lowest = LowestDeliveryPercent(deliveries, runMs)) measures[kDeliveryMeasure] = *lowest;
    if (latency.is_object())
      for (const std::string_view metric : kLatencyMetricNames) {
        const std::string key = std::string(metric) + "_ms";
        if (!latency.contains(key) || !IsHistogram(latency[key])) continue;
        TLatencyHistogram h;
        MergeHistogramInto(h, latency[key], "the merged report", "latency." + key);
        // An empty distribution adds no measure, so its threshold is reported with the no-values
        // reason.
        if (h.Count() > 0) measures[P99MeasureName(metric)] = static_cast<double>(h.Quantile(0.99)) / 1000.0;
      }
    // This is the sum that Settings() stored, so the target is the whole load's connection count.
    const int64_t target = settings["connections"].get<int64_t>();
    for (const Json& t : reports_.front().Report.value("thresholds", Json::array())) {
      TThresholdRule rule;
      rule.Option = t.value("option", std::string());
      rule.Text = t.value("limit", std::string());
      rule.Measure = t.value("measure", std::string());
      // The option's name says its sense, as the command line defines it.
      if (rule.Option.rfind("--max-", 0) == 0) rule.Sense = TThresholdSense::AtMost;
      else if (rule.Option.rfind("--min-", 0) == 0) rule.Sense = TThresholdSense::AtLeast;
      else Refuse("threshold " + rule.Option + " cannot be checked again: its sense is unknown");
      const std::string text = rule.Text;
      // --max-p99 and --min-delivery have their own parsers; every other option is read as a plain
      // bound.
      const auto why = rule.Option == "--max-p99"        ? ReadP99Threshold(text, rule)
                       : rule.Option == "--min-delivery" ? ReadDeliveryThreshold(text, rule)
                                                         : ReadThresholdBound(text, rule);
      if (why) Refuse("threshold " + rule.Option + " " + text + ": " + *why);
      const TThresholdOutcome o = CheckThresholds({rule}, measures, target).front();
      Json outcome = {{"option", rule.Option},
                      {"limit", rule.Text},
                      {"measure", rule.Measure},
                      {"bound", RoundedFigure(o.Limit)},
                      {"actual", ActualFigure(o)},
                      {"passed", !o.Crossed}};
      if (o.NoValues) outcome["reason"] = kNoValues;
      out.push_back(std::move(outcome));
    }
    return out;
  }

  struct TInfoSum {
    Json Id, Info;
    bool Canceled = false;
    // First starts at the largest value so that the first shard's min replaces it.
    uint64_t Count = 0, First = UINT64_MAX, Last = 0, MaxPerSecond = 0;
    uint64_t Reached = 0, EstablishedAtFirst = 0;
    bool HasDelivery = false;
    bool HasSpread = false;
    TLatencyHistogram Spread;
    // Publish -> arrival, where the shards' infos were stamped: the stamp is the server's, the
    // same in every shard.
    bool Stamped = false;
    Json PublishedMs;
    uint64_t EarlyArrivals = 0;
    TLatencyHistogram PublishToArrival;
  };

  Json Infos() const {
    // Keys are the id's JSON text, so the string "7" and the number 7 are kept as separate infos.
    std::map<std::string, TInfoSum> sums;  // by the id's JSON text
    for (size_t i = 0; i < reports_.size(); ++i) {
      const std::string& name = reports_[i].Name;
      const Json& infos = reports_[i].Report.value("infos", Json::array());
      if (!infos.is_array()) Refuse("'" + name + "': \"infos\" is not a list");
      for (const Json& f : infos) {
        const std::string key = Field(f, "id", name).dump();
        TInfoSum& sum = sums[key];
        sum.Id = f["id"];
        const std::string what = "info " + key;
        sum.Count += Count(Field(f, "count", name), name, what + " count");
        // The shards' clients are distinct: reached and established add up.
        if (f.contains("reached") && f.contains("established_at_first")) {
          sum.Reached += Count(f["reached"], name, what + " reached");
          sum.EstablishedAtFirst += Count(f["established_at_first"], name, what + " established_at_first");
          sum.HasDelivery = true;
        }
        // Each shard's first and last arrivals are shifted onto the merged time line before they
        // are compared.
        const uint64_t first = offsets_[i] + Count(Field(f, "first_ms", name), name, what + " first_ms");
        const uint64_t last = offsets_[i] + Count(Field(f, "last_ms", name), name, what + " last_ms");
        sum.First = std::min(sum.First, first);
        // The info text and canceled flag come from the shard with the latest arrival; on a tie
        // the later report wins, because of >=.
        if (last >= sum.Last || sum.Info.is_null()) {
          sum.Info = f.value("info", Json(""));
          sum.Canceled = f.value("canceled", false);
        }
        sum.Last = std::max(sum.Last, last);
        // The merged peak is the largest that any one shard saw, not a sum.
        sum.MaxPerSecond = std::max(sum.MaxPerSecond, Count(f.value("max_per_second", Json(0)), name, what + " max_per_second"));
        if (f.contains("delivery_spread_ms") && IsHistogram(f["delivery_spread_ms"])) {
          MergeHistogramInto(sum.Spread, f["delivery_spread_ms"], name, what + " delivery_spread_ms");
          sum.HasSpread = true;
        }
        if (f.contains("publish_to_arrival_ms") && IsHistogram(f["publish_to_arrival_ms"])) {
          MergeHistogramInto(sum.PublishToArrival, f["publish_to_arrival_ms"], name, what + " publish_to_arrival_ms");
          sum.EarlyArrivals += Count(f.value("early_arrivals", Json(0)), name, what + " early_arrivals");
          // The first stamped shard's published_ms is kept, since the stamp is the same in every
          // shard.
          if (sum.PublishedMs.is_null()) sum.PublishedMs = f.value("published_ms", Json(0));
          sum.Stamped = true;
        }
      }
    }
    std::vector<const TInfoSum*> order;
    for (const auto& [key, sum] : sums) order.push_back(&sum);
    const auto text = [](const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); };
    // stable_sort keeps the map's order, by the id's JSON text, for ids that InfoIdBefore ranks
    // equal.
    std::stable_sort(order.begin(), order.end(),
                     [&](const TInfoSum* a, const TInfoSum* b) { return InfoIdBefore(text(a->Id), text(b->Id)); });
    Json out = Json::array();
    for (const TInfoSum* s : order) {
      // As the driver figures one info's rate, on the merged arrivals.
      const uint64_t elapsed = s->Last - s->First;
      // For example, first 1000, last 6000 and count 50 give 100 ms per info and 10 per second. A
      // single arrival gives elapsed 0, so both figures are 0.
      const double msPerInfo = s->Count > 0 ? static_cast<double>(elapsed) / static_cast<double>(s->Count) : 0;
      Json info = {{"id", s->Id},
                   {"info", s->Info},
                   {"count", s->Count}};
      if (s->HasDelivery) {
        info["reached"] = s->Reached;
        info["established_at_first"] = s->EstablishedAtFirst;
      }
      info.update(Json{{"canceled", s->Canceled},
                   {"elapsed_ms", elapsed},
                   {"first_ms", s->First},
                   {"last_ms", s->Last},
                   {"ms_per_info", RoundedFigure(msPerInfo)},
                   {"per_second", msPerInfo > 0 ? RoundHalfEven(1000.0 / msPerInfo) : 0},
                   {"max_per_second", s->MaxPerSecond}});
      if (s->HasSpread) info["delivery_spread_ms"] = HistogramJson(s->Spread);
      if (s->Stamped) {
        info["published_ms"] = s->PublishedMs;
        info["early_arrivals"] = s->EarlyArrivals;
        info["publish_to_arrival_ms"] = HistogramJson(s->PublishToArrival);
      }
      out.push_back(std::move(info));
    }
    return out;
  }

  Json Latency() const {
    std::map<std::string, TLatencyHistogram> histograms;
    std::vector<std::string> order;
    Json latency = Json::object();
    for (const TShardReport& r : reports_) {
      if (!r.Report.contains("latency")) continue;
      const Json& block = r.Report["latency"];
      if (!block.is_object()) Refuse("'" + r.Name + "': \"latency\" is not an object");
      for (const auto& [key, value] : block.items()) {
        // A non-histogram value is kept from the first report that has it; later reports do not
        // overwrite it.
        if (!IsHistogram(value)) {
          if (!latency.contains(key)) latency[key] = value;
          continue;
        }
        // The null reserves the key's place in the order, and the loop below fills it with the
        // merged histogram.
        latency[key] = nullptr;  // keeps the first report's order
        MergeHistogramInto(histograms[key], value, r.Name, "latency." + key);
      }
    }
    for (auto& [key, histogram] : histograms) latency[key] = HistogramJson(histogram);
    return latency;
  }

  // Only a reference is held, so a TMerger must not outlive the vector; MergeReports uses one only
  // within its call.
  const std::vector<TShardReport>& reports_;
  std::vector<uint64_t> offsets_;
  std::optional<int64_t> startMs_;
  // shardCount_ stays 0 for unsharded reports, which is the sign that Shards() reads.
  uint64_t shardCount_ = 0, totalClients_ = 0;
  std::vector<uint64_t> indices_;
};

}  // namespace

// merged is assigned only on success and is left untouched when a reason is returned. JSON
// exceptions, such as get<> on a value of the wrong type, become a reason as well.
std::optional<std::string> MergeReports(const std::vector<TShardReport>& reports, TReportJson& merged) {
  try {
    merged = TMerger(reports).Merge();
    return std::nullopt;
  } catch (const TMergeError& e) {
    return e.Why;
  } catch (const nlohmann::json::exception& e) {
    return std::string("a report is not in the expected form: ") + e.what();
  }
}

std::vector<int64_t> MissingShards(const TReportJson& merged) {
  std::vector<int64_t> missing;
  if (merged.contains("shards") && merged["shards"].contains("missing"))
    for (const auto& i : merged["shards"]["missing"]) missing.push_back(i.get<int64_t>());
  return missing;
}

int MergedReportExitCode(const TReportJson& merged) {
  // A load where no client ever connected returns this code even if every threshold passed.
  if (merged["counters"].value("connects_made", uint64_t{0}) == 0) return kExitNoClient;
  for (const auto& t : merged["thresholds"])
    if (!t.value("passed", false)) return kExitThreshold;
  return kExitPassed;
}
