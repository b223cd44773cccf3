// The client records: creating one per channel, finding and removing it, and reading a
// server response into it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "driver/DriverState.h"
#include "driver/TextLines.h"

// Creates the record of a channel about to connect, unless it has one: identity from the
// run settings, user id numbered by the incremented ClientSequence, a fresh GUID, empty
// lists, address (the Host text) among the state's HostTexts. Takes the write lock.
void AddClient(TDriverState& state, IDnChannel* channel, std::string_view address);

// A channel about to connect and the server address text it goes to; the text only has to
// last until AddClients returns.
struct TNewClient {
  IDnChannel* Channel;
  std::string_view Address;
};

// The same for several channels in their order, under one hold of the write lock and with
// one request to the kernel for all their GUIDs: a ramp-up adds thousands, and a write hold
// per client kept the main thread waiting behind the workers' holds.
void AddClients(TDriverState& state, const std::vector<TNewClient>& clients);

// The record of channel, or none. Takes no lock: the caller holds ClientLock.
TChannelData* FindClient(TDriverState& state, IDnChannel* channel);

// Forgets the record of channel and drops its channel reference; nothing for a channel
// without a record. Takes the write lock.
void RemoveClient(TDriverState& state, IDnChannel* channel);

// The record's connect has completed: it counts as established from now on, and the moment
// the whole target first is established is noted. Once per record; the caller holds the lock
// (the read lock will do: only the record's own connect handler gets here).
void NoteEstablished(TDriverState& state, TChannelData& rec);
// The record has had its first reply: the moment the whole target first has is noted. Once
// per record; the caller holds the write lock.
void NoteReplied(TDriverState& state, TChannelData& rec);
// The record is about to go: it no longer counts as established or replied. The caller
// holds the write lock.
void NoteRecordGone(TDriverState& state, const TChannelData& rec);
// The record has been counted lost while its close runs: it no longer counts as established
// or replied. The caller holds the write lock.
void NoteRecordLost(TDriverState& state, TChannelData& rec);
// The run closes the record's client itself: it no longer counts as established or replied,
// nor as present for the top-ups, and whatever ends it counts no loss. Nothing for a record
// lost or retired already. The caller holds the write lock.
void NoteRecordRetired(TDriverState& state, TChannelData& rec);
// The target may have changed (a ramp-up reads it anew): the moments are noted when the
// clients here already make it. The caller holds the write lock.
void NoteTarget(TDriverState& state, int32_t target);

// Reads a response body into the channel's record under the write lock: offline infos and
// channels are merged, and when other lines remain they are acknowledged as infos (lastId:
// the last info's id). status becomes "OK" when no line remains. Returns false, leaving the
// out values untouched, when the channel has no record.
bool ProcessInfoResponse(TDriverState& state, IDnChannel* channel, std::string_view body, std::string& lastId,
                         std::string& address, std::string& status);

// The same in two steps, so that a caller can read the body before it takes the lock and
// apply it within a hold it needs anyway: what needs no lock (the body's lines, the clock)...
struct TInfoResponse {
  TTextList Lines;
  uint32_t Tick = 0;
  uint64_t Micros = 0;  // the arrival's time for the delivery spread
  int64_t WallMicros = 0;  // the arrival's wall-clock time, for the server's publish stamps
  std::string NowText;
};
// arrivedAgoMicros: how long ago the response arrived (see TDialogueContext); its arrival is
// stamped that much before the clocks' readings now.
TInfoResponse ReadInfoResponse(TDriverState& state, std::string_view body, uint64_t arrivedAgoMicros = 0);
// ...and the record's update; the caller holds the write lock.
void ApplyInfoResponse(TDriverState& state, TChannelData& rec, TInfoResponse& response, std::string& lastId,
                       std::string& status);
