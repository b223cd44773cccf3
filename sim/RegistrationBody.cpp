/*
 * Builds the answer to a registration from the published infos, the client's acknowledgements and
 * the configured offline infos and channels. Infos are walked by their 1-based number starting at
 * the client's first, skipping canceled and acknowledged ones; acknowledged ids whose info is
 * canceled are collected for a CID line.
 */
#include "sim/RegistrationBody.h"

#include <algorithm>

#include "driver/CommaList.h"

RegistrationBody BuildRegistrationBody(const SimClient& client, const InfoSchedule& schedule,
                                       const RegistrationBodyConfig& config) {
  RegistrationBody body;
  std::vector<std::string> infoLines;
  const auto& infos = schedule.Infos();
  // An id is an info's position plus one; a firstInfoId of 0 counts as 1. With firstInfoId 3 and
  // five infos, ids 3, 4 and 5 are looked at.
  for (uint64_t id = std::max<uint64_t>(client.firstInfoId, 1); id <= infos.size(); ++id) {
    const PublishedInfo& info = infos[id - 1];
    if (info.canceled || client.acked.count(info.idText)) continue;
    // Published goes last: readers that know only the first three items ignore it.
    infoLines.push_back(BuildCommaList({"Info=" + info.text, "ID=" + info.idText, "NOW=" + info.nowText,
                                        "Published=" + std::to_string(info.publishedEpochMs)}));
    body.deliveredIds.push_back(id);
  }
  TTextList canceled;
  for (const std::string& id : client.acked)
    if (const PublishedInfo* info = schedule.Find(id); info && info->canceled) canceled.push_back(id);
  // When nothing is pending the text stays empty and no offline or channel line is sent either.
  if (infoLines.empty() && canceled.empty()) return body;

  std::vector<std::string> lines;
  TTextList missingOffline;
  // Only configured offline infos the client did not report are sent, so each is appended by the
  // client once.
  for (const std::string& item : config.offlineInfos)
    if (std::find(client.offline.begin(), client.offline.end(), item) == client.offline.end())
      missingOffline.push_back(item);
  if (!missingOffline.empty()) lines.push_back("OffLineInfos=" + BuildCommaList(missingOffline));
  if (!config.channels.empty()) lines.push_back("Channels=" + BuildCommaList(config.channels));
  for (std::string& line : infoLines) lines.push_back(std::move(line));
  if (!canceled.empty()) lines.push_back("CID=" + BuildCommaList(canceled));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) body.text += "\r\n";
    body.text += lines[i];
  }
  return body;
}
