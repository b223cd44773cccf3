/*
 * Keeps one SimClient per user-id/GUID key: Find creates it on first sight, TakeRegistration
 * replaces its lists, and Attach/Detach count bound connections, erasing the entry at zero.
 */
#include "sim/ClientRegistry.h"

#include "driver/CommaList.h"

std::string ClientRegistry::KeyOf(const std::string& userId, const std::string& guid) {
  // The line break keeps "a"+"bc" apart from "ab"+"c"; clients never put one in either value.
  return userId + '\n' + guid;
}

SimClient& ClientRegistry::Find(const std::string& key, uint64_t lastId) {
  auto [it, created] = clients_.try_emplace(key);
  // Only a new client gets its start, so registering again never moves firstInfoId.
  if (created) it->second.firstInfoId = lastId + 1;
  return it->second;
}

std::vector<std::string> ClientRegistry::TakeRegistration(SimClient& client, const Registration& registration) {
  std::set<std::string> acked;
  std::vector<std::string> fresh;
  for (const std::string& item : ParseCommaList(registration.acks)) {
    // Items are id=time; the leading "0" (and anything else without "=") names no info.
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string id = item.substr(0, eq);
    // Fresh means in neither the previous set nor this registration so far, so an id repeated in
    // one list is reported once.
    if (!client.acked.count(id) && !acked.count(id)) fresh.push_back(id);
    acked.insert(std::move(id));
  }
  // Replaced, not merged: an id left out of this registration drops out and counts as fresh when
  // it comes back.
  client.acked = std::move(acked);
  client.offline = ParseCommaList(registration.offline);
  client.channels = ParseCommaList(registration.channels);
  return fresh;
}

void ClientRegistry::Attach(const std::string& key) { ++clients_[key].connections; }

void ClientRegistry::Detach(const std::string& key) {
  auto it = clients_.find(key);
  if (it == clients_.end()) return;
  if (--it->second.connections <= 0) clients_.erase(it);
}

SimClient* ClientRegistry::Get(const std::string& key) {
  auto it = clients_.find(key);
  return it == clients_.end() ? nullptr : &it->second;
}
