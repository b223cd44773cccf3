// The body that answers a registration: what is pending for the client, or nothing.
//
// Pending are the infos meant for the client that it has not acknowledged and that are not
// canceled, and the canceled infos it still acknowledges (they are named in a CID line so
// that it drops them). With those, and only with those, go the configured offline infos
// the client does not hold yet and the configured channels: a client rebuilds its channel
// list from every such answer, and appends offline infos as often as they are sent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/ClientRegistry.h"
#include "sim/InfoSchedule.h"

struct RegistrationBodyConfig {
  std::vector<std::string> offlineInfos;
  std::vector<std::string> channels;
};

struct RegistrationBody {
  std::string text;                   // empty when nothing is pending
  std::vector<uint64_t> deliveredIds; // ids of the info lines in text
};

// Lines, joined with CR LF: OffLineInfos=..., Channels=..., one line per info (a comma list
// of Info=<text>, ID=<id>, NOW=<time>, Published=<Unix epoch ms>), CID=<ids>.
RegistrationBody BuildRegistrationBody(const SimClient& client, const InfoSchedule& schedule,
                                       const RegistrationBodyConfig& config);
