// One simulated client: the identity it reports, the lists it echoes back to the server and
// its login-link dialogue state. Every field is read and written only under ClientLock.
#pragma once
#include <array>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <string_view>

#include "driver/DialogueStates.h"
#include "engine/DnInterfaces.h"
#include "platform/Guid.h"

// Derives from TDnCustomData so it is the kind of object a channel can carry, but ClientList
// owns it: it is never handed to the channel, which would free it a second time.
class TChannelData : public TDnCustomData {
public:
  TDnPtr<IDnChannel> Channel;  // keeps the channel alive while the record exists
  // The computer name (CID) and domain every client reports are the run's settings, read
  // from there when a request is written: thousands of records need no copies of them.
  static constexpr std::string_view Version = "3.8.6.0";  // sent as VER, unencoded
  std::string UserId;          // sent as UID: user name base and sequence number
  std::array<uint8_t, 16> Guid{};  // sent as GUID, formatted in registry form when written
  std::string OliList;         // comma list of offline infos, sent as OLI
  std::string CvText;          // sent as CV; emptied by every info response, never set
  std::string ChText;          // sent as CH; likewise
  std::string AcList;          // comma list of channels, sent as AC
  std::string IdList = "0";    // comma list of id=time acknowledgements, sent as ID
  std::string ServerAddress;   // Host header
  std::string CurrentPath;     // login-link mode: path of the next request
  std::string Cookie;          // login-link mode: Cookie header value
  std::string ConfigToken;     // login-link mode: middle part of the configuration path
  TRegistrationState Registration = TRegistrationState::Registering;  // registration dialogue
  TLoginLinkState LoginLink = TLoginLinkState::Link;                  // login-link dialogue
  bool Replied = false;        // has had a reply; counted once into the first-reply figures
  // Monotonic µs when the connect completed; 0 before. Stamped once by the connect handler
  // under the read lock while it reads the first request's path (no other reader touches it;
  // every other access holds the write lock).
  uint64_t ConnectedMicros = 0;
  uint64_t AnswerSentMicros = 0;  // monotonic µs when the latest answer request was sent
  // Its connect has completed: counted in the run's established clients while the record
  // lives. Set once by the connect handler under the read lock, like ConnectedMicros.
  bool Established = false;
  // Counted lost already, under the failure it is being closed for (a bad head, a status
  // other than 2xx, no reply in time): its close is under way and ends in no second count.
  bool Lost = false;
  // Closed by the run itself (its target fell, or it was churned): like a lost client it is
  // neither established nor connecting while its close runs, but no loss is counted for it.
  bool Retired = false;
};

// A channel's identity: the address of the object behind it, whichever interface of it the
// caller holds. Zero for none.
inline uintptr_t ChannelIdentity(IDnChannel* channel) {
  return channel ? reinterpret_cast<uintptr_t>(dynamic_cast<void*>(channel)) : 0;
}

// Records by channel identity; one record per channel. Hashed: every reply looks its record
// up under the one client lock, and a tree of thousands of records was a dozen dependent
// loads for each; a node here is also smaller than a tree's.
using TClientList = std::unordered_map<uintptr_t, TChannelData>;
