// The infos the server publishes: one every infoEvery seconds from the start, each canceled
// cancelAfter seconds after it was published, and any published at once (the publish
// endpoint). Infos are keyed 1, 2, ... in publishing order; that key is what the server
// keeps per info. The ID clients see is a text: for scheduled infos the next number no
// info has taken as its ID yet, for published ones the ID they brought, if any. Times are
// seconds on a monotonic clock chosen by the caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct PublishedInfo {
  uint64_t id = 0;       // the key: place in publishing order, from 1
  std::string idText;    // the "ID" value, as clients acknowledge it
  std::string text;      // the info's "Info" value
  std::string nowText;   // the "NOW" value: local time of publishing, dd.mm.yyyy hh:nn:ss
  double publishedAt = 0;
  int64_t publishedEpochMs = 0;  // the "Published" value: wall clock of publishing, Unix ms
  bool canceled = false;
};

// When an info is published: the monotonic time, the local time text and the wall clock.
struct PublishMoment {
  double at = 0;
  std::string nowText;
  int64_t epochMs = 0;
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
  // info whose time has come. nowText gives the local time text for a new info; epochMs is
  // the wall clock now, the moment the due infos actually go out.
  Step Advance(double now, const std::function<std::string()>& nowText, int64_t epochMs);

  // Publishes one info at once with the given text under idText, or under the next free
  // number when idText is empty. Null when another info has that ID already.
  const PublishedInfo* Publish(const PublishMoment& moment, std::string text, std::string idText);

  // The key of the last info published (0 before the first).
  uint64_t LastId() const { return infos_.size(); }
  // The info with this key, or null.
  const PublishedInfo* Find(uint64_t id) const;
  // The info whose ID is exactly idText, or null.
  const PublishedInfo* Find(const std::string& idText) const;
  const std::vector<PublishedInfo>& Infos() const { return infos_; }

private:
  // Scheduled infos count on from here, stepping over numbers published infos took.
  std::string NextFreeNumber();

  const double every_;
  const double cancelAfter_;
  double nextPublish_;
  size_t nextCancel_ = 0;  // infos before this index are canceled (they are canceled in key order)
  uint64_t nextNumber_ = 1;
  std::vector<PublishedInfo> infos_;
  std::unordered_map<std::string, uint64_t> byIdText_;
};

// Local time as the "NOW" value wants it: dd.mm.yyyy hh:nn:ss.
std::string LocalTimeText();

// The wall clock as the "Published" value wants it: Unix epoch milliseconds.
int64_t EpochMilliseconds();
