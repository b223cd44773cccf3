// One simulated client: the identity it reports, the lists it echoes back to the server and
// its login-link dialogue state. Every field is read and written only under ClientLock.
//
// A run holds tens of thousands of these while they wait idle, so the record keeps only what
// differs between clients: texts every client shares (the user name base, the Host text) are
// the run's, and what one dialogue needs is allocated only by the clients that walk it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <string>
#include <string_view>

#include "driver/DialogueStates.h"
#include "engine/DnInterfaces.h"

// What a client needs only in login-link mode: allocated at its first login-link reply, so a
// registering client does not carry three empty texts.
struct TLoginLinkTexts {
  std::string CurrentPath;  // path of the next request
  std::string Cookie;       // Cookie header value
  std::string ConfigToken;  // middle part of the configuration path
};

// ClientList owns the record and the channel never sees it (a channel's custom data is the
// header read state), so it is a plain value without a virtual table.
class TChannelData {
public:
  TChannelData() = default;
  // Moved only inside the list's nodes; a copy would be a second client with the same
  // identity and channel reference.
  TChannelData(const TChannelData&) = delete;
  TChannelData& operator=(const TChannelData&) = delete;

  TDnPtr<IDnChannel> Channel;  // keeps the channel alive while the record exists
  // The computer name (CID) and domain every client reports are the run's settings, read
  // from there when a request is written: thousands of records need no copies of them.
  static constexpr std::string_view Version = "3.8.6.0";  // sent as VER, unencoded
  std::string OliList;         // comma list of offline infos, sent as OLI
  std::string AcList;          // comma list of channels, sent as AC
  std::string IdList = "0";    // comma list of id=time acknowledgements, sent as ID
  // The Host header text, one of the run's interned texts (TDriverState::HostTexts), which
  // live as long as the driver state and so outlive every record, also across a restart with
  // other addresses. Never null in a record made by AddClient(s).
  const std::string* Host = nullptr;
  // Sent as UID: the run's user name base followed by this number in decimal (UserIdText).
  // The run's ClientSequence when the record was made; 64 bits like the sequence, so the
  // text stays what it was however many clients a long run makes.
  uint64_t UserNumber = 0;
  std::unique_ptr<TLoginLinkTexts> LoginTexts;  // login-link mode only; none before its first reply
  // Monotonic µs when the connect completed; 0 before. Stamped once by the connect handler
  // under the read lock while it reads the first request's path (no other reader touches it;
  // every other access holds the write lock).
  uint64_t ConnectedMicros = 0;
  uint64_t AnswerSentMicros = 0;  // monotonic µs when the latest answer request was sent
  std::array<uint8_t, 16> Guid{};  // sent as GUID, formatted in registry form when written
  TRegistrationState Registration = TRegistrationState::Registering;  // registration dialogue
  TLoginLinkState LoginLink = TLoginLinkState::Link;                  // login-link dialogue
  bool Replied = false;        // has had a reply; counted once into the first-reply figures
  // Its connect has completed: counted in the run's established clients while the record
  // lives. Set once by the connect handler under the read lock, like ConnectedMicros. A byte
  // of its own (no bit field): the other flags are written under the write lock only.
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
