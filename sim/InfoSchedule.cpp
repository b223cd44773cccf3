#include "sim/InfoSchedule.h"

#include <chrono>
#include <ctime>

InfoSchedule::InfoSchedule(double infoEvery, double cancelAfter, double start)
    : every_(infoEvery), cancelAfter_(cancelAfter), nextPublish_(start + infoEvery) {}

std::string InfoSchedule::NextFreeNumber() {
  std::string text = std::to_string(nextNumber_++);
  while (byIdText_.count(text)) text = std::to_string(nextNumber_++);
  return text;
}

const PublishedInfo* InfoSchedule::Publish(const PublishMoment& moment, std::string text, std::string idText) {
  if (idText.empty())
    idText = NextFreeNumber();
  else if (byIdText_.count(idText))
    return nullptr;
  PublishedInfo info;
  info.id = infos_.size() + 1;
  info.idText = std::move(idText);
  info.text = std::move(text);
  info.nowText = moment.nowText;
  info.publishedAt = moment.at;
  info.publishedEpochMs = moment.epochMs;
  byIdText_.emplace(info.idText, info.id);
  infos_.push_back(std::move(info));
  return &infos_.back();
}

InfoSchedule::Step InfoSchedule::Advance(double now, const std::function<std::string()>& nowText, int64_t epochMs) {
  Step step;
  if (every_ > 0) {
    while (now >= nextPublish_) {
      // Late ticks publish what was due, each at its due time; the wall-clock stamp is
      // the moment they really go out, so that a reader's publish-to-arrival figure holds
      // no time the infos were not yet on offer.
      const std::string number = NextFreeNumber();
      step.published.push_back(Publish({nextPublish_, nowText(), epochMs}, "Simulated info " + number, number)->id);
      nextPublish_ += every_;
    }
  }
  if (cancelAfter_ > 0) {
    // Infos are published in time order, so they come due for canceling in key order too.
    // (An info published at once between two ticks may stand before a scheduled one due a
    // little earlier; that one is then canceled up to a tick late.)
    while (nextCancel_ < infos_.size() && infos_[nextCancel_].publishedAt + cancelAfter_ <= now) {
      infos_[nextCancel_].canceled = true;
      step.canceled.push_back(infos_[nextCancel_].id);
      ++nextCancel_;
    }
  }
  return step;
}

const PublishedInfo* InfoSchedule::Find(uint64_t id) const {
  return id >= 1 && id <= infos_.size() ? &infos_[id - 1] : nullptr;
}

const PublishedInfo* InfoSchedule::Find(const std::string& idText) const {
  const auto it = byIdText_.find(idText);
  return it == byIdText_.end() ? nullptr : Find(it->second);
}

std::string LocalTimeText() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
  return buf;
}

int64_t EpochMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
