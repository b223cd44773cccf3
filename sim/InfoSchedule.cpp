#include "sim/InfoSchedule.h"

#include <charconv>
#include <ctime>

InfoSchedule::InfoSchedule(double infoEvery, double cancelAfter, double start)
    : every_(infoEvery), cancelAfter_(cancelAfter), nextPublish_(start + infoEvery) {}

uint64_t InfoSchedule::PublishNow(double now, const std::string& nowText) {
  PublishedInfo info;
  info.id = infos_.size() + 1;
  info.idText = std::to_string(info.id);
  info.text = "Simulated info " + info.idText;
  info.nowText = nowText;
  info.publishedAt = now;
  infos_.push_back(std::move(info));
  return infos_.back().id;
}

InfoSchedule::Step InfoSchedule::Advance(double now, const std::function<std::string()>& nowText) {
  Step step;
  if (every_ > 0) {
    while (now >= nextPublish_) {
      // Late ticks publish what was due, each stamped with its due time.
      step.published.push_back(PublishNow(nextPublish_, nowText()));
      nextPublish_ += every_;
    }
  }
  if (cancelAfter_ > 0) {
    // Infos are published in time order, so they come due for canceling in id order too.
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
  if (idText.empty() || idText[0] == '0') return nullptr;
  uint64_t id = 0;
  const auto r = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (r.ec != std::errc() || r.ptr != idText.data() + idText.size()) return nullptr;
  return Find(id);
}

std::string LocalTimeText() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
  return buf;
}
