/*
 * Parses the load-shape options: rates, the top-up interval and the stages. Each reader returns a
 * refusal message or nothing, and writes its output argument only when the text is accepted. The
 * constants below cap rates, stage targets and the stages' total length. ShardStages splits each
 * stage target with ShardShare, the same way the client count is split.
 */
#include "app/options/LoadShapeText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/options/ShardShare.h"
#include "cli/DurationText.h"

namespace {
// More connects or closes a second than one machine's ports could serve for long.
constexpr double kMaxRate = 1e6;
// A stage's target: beyond what any descriptor table holds.
constexpr int64_t kMaxStageTarget = 100'000'000;
constexpr uint64_t kWeekMs = 7ull * 24 * 3600 * 1000;
}  // namespace

std::optional<std::string> ReadRate(const std::string& text, double& perSecond) {
  const std::string expected = "expected a rate per second above 0 such as 100/s or 2.5/s";
  std::string number = text;
  // "/s" is stripped only when something comes before it; a bare "/s" stays whole and fails the
  // character check below.
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "/s") == 0) number.resize(number.size() - 2);
  // Only digits and dots get past this check, so signs, exponents, "inf" and "nan" are refused
  // before strtod. A text such as "1.2.3" passes here, but strtod stops at the second dot and the
  // end check below catches it.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return expected;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value) || value <= 0) return expected;
  if (value > kMaxRate) return "at most 1000000/s";
  perSecond = value;
  return std::nullopt;
}

std::optional<std::string> ReadTick(const std::string& text, uint32_t& ms) {
  const auto d = ParseDuration(text);
  if (!d || d->count() <= 0) return "expected a positive time such as 5s or 500ms";
  ms = static_cast<uint32_t>(d->count());
  return std::nullopt;
}

std::optional<std::string> ReadStages(const std::string& text, std::vector<TLoadStage>& stages) {
  std::vector<TLoadStage> read;
  uint64_t total = 0;
  size_t start = 0;
  // Splits on commas one at a time, numbering items from 1 for the messages. An empty text or a
  // trailing comma leaves an empty part, which is refused for lacking a colon.
  for (int item = 1;; ++item) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string where = "stage " + std::to_string(item) + " '" + part + "'";
    const size_t colon = part.find(':');
    if (colon == std::string::npos) return where + ": expected TIME:TARGET such as 30s:1000";
    const std::string time = part.substr(0, colon), target = part.substr(colon + 1);
    const auto d = ParseDuration(time);
    // A time of 0 is accepted and makes the target jump.
    if (!d || d->count() < 0) return where + ": '" + time + "' is not a time such as 30s, 2m or 0s";
    int64_t clients = 0;
    const auto r = std::from_chars(target.data(), target.data() + target.size(), clients);
    if (target.empty() || r.ec != std::errc() || r.ptr != target.data() + target.size() || clients < 0)
      return where + ": '" + target + "' is not a whole number of clients";
    if (clients > kMaxStageTarget) return where + ": at most " + std::to_string(kMaxStageTarget) + " clients";
    total += static_cast<uint64_t>(d->count());
    // Checked after each addition, so the stage that pushes the total past a week is the one
    // named. Each duration is then at most a week, which fits in uint32, so the cast below does
    // not truncate.
    if (total > kWeekMs) return where + ": the stages last more than a week";
    read.push_back(TLoadStage{static_cast<uint32_t>(d->count()), clients});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // For example, "30s:0,10s:0" is refused. On any refusal, stages keeps its old contents.
  if (StagesPeak(read) == 0) return "no stage asks for a client";
  stages = std::move(read);
  return std::nullopt;
}

std::vector<TLoadStage> ShardStages(const std::vector<TLoadStage>& stages, int64_t index, int64_t count) {
  std::vector<TLoadStage> share = stages;
  // Each stage's target is divided on its own, so the shards' targets add up to the whole at every
  // stage.
  for (TLoadStage& stage : share) stage.Target = ShardShare(stage.Target, TShard{index, count});
  return share;
}
