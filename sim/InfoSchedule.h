// The infos the server publishes: one every infoEvery seconds from the start, each canceled
// cancelAfter seconds after it was published. Ids count from 1 in publishing order. Times
// are seconds on a monotonic clock chosen by the caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PublishedInfo {
  uint64_t id = 0;
  std::string idText;   // decimal id, as clients acknowledge it
  std::string text;     // the info's "Info" value
  std::string nowText;  // the "NOW" value: local time of publishing, dd.mm.yyyy hh:nn:ss
  double publishedAt = 0;
  bool canceled = false;
};

class InfoSchedule {
public:
  // Zero for infoEvery publishes nothing; zero for cancelAfter cancels nothing.
  InfoSchedule(double infoEvery, double cancelAfter, double start);

  struct Step {
    std::vector<uint64_t> published;
    std::vector<uint64_t> canceled;
    bool Empty() const { return published.empty() && canceled.empty(); }
  };
  // Publishes every info due by now (several when the caller was late) and cancels every
  // info whose time has come. nowText gives the local time text for a new info.
  Step Advance(double now, const std::function<std::string()>& nowText);

  // Publishes one info at once, outside the schedule; returns its id.
  uint64_t PublishNow(double now, const std::string& nowText);

  uint64_t LastId() const { return infos_.size(); }
  // The info with this id, or null.
  const PublishedInfo* Find(uint64_t id) const;
  // The info whose decimal id is idText, or null (also for texts like "007" or "x").
  const PublishedInfo* Find(const std::string& idText) const;
  const std::vector<PublishedInfo>& Infos() const { return infos_; }

private:
  const double every_;
  const double cancelAfter_;
  double nextPublish_;
  size_t nextCancel_ = 0;  // infos before this index are canceled (they are canceled in id order)
  std::vector<PublishedInfo> infos_;
};

// Local time as the "NOW" value wants it: dd.mm.yyyy hh:nn:ss.
std::string LocalTimeText();
