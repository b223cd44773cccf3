// What the server keeps per client, keyed by user id and GUID: the ids the client
// acknowledges, the offline infos and channels it reports, and which infos are meant for it.
// A client is kept while at least one connection has registered for it.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/Registration.h"

struct SimClient {
  uint64_t firstInfoId = 0;          // infos with this id or a higher one are meant for the client
  std::set<std::string> acked;       // ids of the client's id=time items
  std::vector<std::string> offline;  // OLI items
  std::vector<std::string> channels; // AC items
  int connections = 0;               // connections bound to this client
};

class ClientRegistry {
public:
  static std::string KeyOf(const std::string& userId, const std::string& guid);

  // The client for key, created when new: it is meant to get infos published after lastId.
  SimClient& Find(const std::string& key, uint64_t lastId);
  // Takes the lists of a registration into the client; returns the ids the client
  // acknowledges now and did not before.
  static std::vector<std::string> TakeRegistration(SimClient& client, const Registration& registration);

  // Binds one more connection to key / lets one go; the client is dropped with its last.
  void Attach(const std::string& key);
  void Detach(const std::string& key);

  SimClient* Get(const std::string& key);
  size_t Count() const { return clients_.size(); }

private:
  std::map<std::string, SimClient> clients_;
};
