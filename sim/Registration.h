// The ten values of a registration request (/ClientRegister?VER=...&ID=...), decoded.
#pragma once
#include <string>
#include <string_view>

struct Registration {
  std::string version;   // VER
  std::string userId;    // UID
  std::string computer;  // CID
  std::string guid;      // GUID
  std::string domain;    // Domain
  std::string offline;   // OLI: comma list of offline infos the client holds
  std::string cv;        // CV
  std::string ch;        // CH
  std::string channels;  // AC: comma list of channels the client holds
  std::string acks;      // ID: comma list of id=time items the client acknowledges
};

// Missing values are empty; names are matched without regard to case.
Registration ParseRegistration(std::string_view query);
