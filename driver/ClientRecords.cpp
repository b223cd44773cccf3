/*
 * Keeps one record per channel in the state's ClientList, guarded by ClientLock, along with the
 * live counts derived from those records. Adding fetches GUIDs before taking the write lock,
 * finding expects the caller to hold the lock already, and removing frees the record only after
 * releasing it. The Note functions move a record between established, replied, lost and retired,
 * keep the Established, Replied, Leaving and Retiring counts in step, and stamp the first tick at
 * which Established or Replied reaches the target. Handling a response is split in two, so the
 * body and the clocks are read without the lock and the result is applied under the write lock.
 */
#include "driver/ClientRecords.h"

#include <cassert>
#include <mutex>
#include <utility>

#include "driver/InfoAcknowledgement.h"
#include "platform/Guid.h"

namespace {
// Write lock held.
void AddRecord(TDriverState& state, IDnChannel* channel, std::string_view address,
               const std::array<uint8_t, 16>& guid) {
  // Keyed by channel identity; a channel that already has a record keeps it unchanged, and the
  // GUID fetched for it goes unused.
  const auto [it, inserted] = state.ClientList.try_emplace(ChannelIdentity(channel));
  if (!inserted) return;
  TChannelData& rec = it->second;
  // The sequence is bumped only for a new record, so a duplicate uses up no user number.
  ++state.ClientSequence;
  rec.Channel = TDnPtr<IDnChannel>(channel);
  rec.UserNumber = static_cast<uint64_t>(state.ClientSequence);
  rec.Guid = guid;
  // Host holds what HostTexts.Intern returns for the address; ProcessInfoResponse dereferences it
  // to hand the address back.
  rec.Host = state.HostTexts.Intern(address);
}
}  // namespace

void AddClient(TDriverState& state, IDnChannel* channel, std::string_view address) {
  // The GUID comes from the kernel; fetch it before taking the lock.
  const std::array<uint8_t, 16> guid = platform::NewGuid();
  std::unique_lock<TClientLock> write(state.ClientLock);
  AddRecord(state, channel, address, guid);
}

void AddClients(TDriverState& state, const std::vector<TNewClient>& clients) {
  if (clients.empty()) return;
  // One GUID per client, index for index: guids[i] goes to clients[i]. The empty check above
  // spares the kernel request when there is nothing to add.
  std::vector<std::array<uint8_t, 16>> guids(clients.size());
  platform::NewGuids(guids.data(), guids.size());
  std::unique_lock<TClientLock> write(state.ClientLock);
  for (size_t i = 0; i < clients.size(); ++i) AddRecord(state, clients[i].Channel, clients[i].Address, guids[i]);
}

// The returned pointer stays valid only while the lock is held, since RemoveClient extracts
// records under the write lock.
TChannelData* FindClient(TDriverState& state, IDnChannel* channel) {
  assert(state.ClientLock.IsHeldByCurrentThread());
  const auto it = state.ClientList.find(ChannelIdentity(channel));
  return it == state.ClientList.end() ? nullptr : &it->second;
}

namespace {
// A target of zero or less is never reached; a count of 5 reaches a target of 5, and a count of 4
// does not.
bool Reaches(uint32_t count, int32_t target) { return target > 0 && count >= static_cast<uint32_t>(target); }

void NoteAllEstablished(TDriverState& state) {
  TLiveClients& live = state.Live;
  // Established, Target and AllEstablished are atomics because this runs from connect handlers
  // under the read lock as well as under the write lock.
  if (!Reaches(live.Established.load(std::memory_order_relaxed), live.Target.load(std::memory_order_relaxed))) return;
  // Several connect handlers may get here at once under the read lock: the first one stamps.
  bool expected = false;
  if (live.AllEstablished.compare_exchange_strong(expected, true))
    live.AllEstablishedTick.store(state.Clock.Tick(), std::memory_order_relaxed);
}

void NoteAllReplied(TDriverState& state) {
  TLiveClients& live = state.Live;
  // Plain fields suffice because every caller holds the write lock; once AllReplied is set,
  // nothing here clears it, so the tick keeps the first moment.
  if (live.AllReplied || !Reaches(live.Replied, live.Target.load(std::memory_order_relaxed))) return;
  live.AllReplied = true;
  live.AllRepliedTick = state.Clock.Tick();
}
}  // namespace

void NoteEstablished(TDriverState& state, TChannelData& rec) {
  assert(state.ClientLock.IsHeldByCurrentThread());
  // The flag makes a repeated connect count only once.
  if (rec.Established) return;
  rec.Established = true;
  state.Live.Established.fetch_add(1, std::memory_order_relaxed);
  NoteAllEstablished(state);
}

void NoteReplied(TDriverState& state, TChannelData& rec) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  ++state.Live.Replied;
  NoteAllReplied(state);
}

void NoteRecordGone(TDriverState& state, const TChannelData& rec) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  // A lost or retired record was already taken out of Established and Replied when it became so;
  // here it only stops counting as leaving, and also as retiring if it was retired.
  if (rec.Lost || rec.Retired) {
    --state.Live.Leaving;
    if (rec.Retired) --state.Live.Retiring;
    return;
  }
  if (rec.Established) state.Live.Established.fetch_sub(1, std::memory_order_relaxed);
  if (rec.Replied) --state.Live.Replied;
}

void NoteRecordLost(TDriverState& state, TChannelData& rec) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  // The record is uncounted first, while its flags still say what it was counted as; only then is
  // it moved into the leaving count.
  NoteRecordGone(state, rec);
  rec.Lost = true;
  ++state.Live.Leaving;
}

void NoteRecordRetired(TDriverState& state, TChannelData& rec) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  // This guard keeps a record from being counted as leaving twice.
  if (rec.Lost || rec.Retired) return;
  NoteRecordGone(state, rec);
  rec.Retired = true;
  ++state.Live.Leaving;
  ++state.Live.Retiring;
}

void NoteTarget(TDriverState& state, int32_t target) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  state.Live.Target.store(target, std::memory_order_relaxed);
  // Rechecked because a lower target can already be met by the clients counted: with 80
  // established and the target lowered from 100 to 50, the moment is stamped here.
  NoteAllEstablished(state);
  NoteAllReplied(state);
}

void RemoveClient(TDriverState& state, IDnChannel* channel) {
  // Declared outside the locked block, so the extracted node, which owns the record and its
  // channel reference, is destroyed only after the lock is released.
  TClientList::node_type removed;
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    const auto it = state.ClientList.find(ChannelIdentity(channel));
    if (it == state.ClientList.end()) return;
    // The counts are adjusted before extraction, while the record's flags can still be read in
    // place.
    NoteRecordGone(state, it->second);
    removed = state.ClientList.extract(it);
  }
  // The record, and perhaps the channel with it, is freed here, outside the lock.
}

TInfoResponse ReadInfoResponse(TDriverState& state, std::string_view body, uint64_t arrivedAgoMicros) {
  // Reading the clock needs no lock.
  TInfoResponse response;
  // The tick counts milliseconds, so the wait is taken off in whole milliseconds: a response that
  // arrived 2500 µs ago takes 2 off the tick.
  response.Tick = state.Clock.Tick() - static_cast<uint32_t>(arrivedAgoMicros / 1000);
  response.Micros = MicrosBefore(state.Clock.Micros(), arrivedAgoMicros);
  // The wall clock is read only when a stamp item is configured; otherwise WallMicros stays 0.
  if (!state.Settings.StampItem.empty())
    response.WallMicros = state.Clock.Wall() - static_cast<int64_t>(arrivedAgoMicros);
  response.NowText = AcknowledgementTimeText(state.Clock.Now(), state.Clock.LocaleFormats());
  response.Lines = SplitLines(TrimControls(body));
  return response;
}

void ApplyInfoResponse(TDriverState& state, TChannelData& rec, TInfoResponse& response, std::string& lastId,
                       std::string& status) {
  assert(state.ClientLock.IsWrittenByCurrentThread());
  TTextList& lines = response.Lines;
  rec.OliList = MergeCommaList(lines, "OffLineInfos", rec.OliList);
  // The channel list is built on the offline list just merged, not on the old AcList:
  // the server reads AC as the offline infos followed by this response's channels.
  rec.AcList = MergeCommaList(lines, "Channels", rec.OliList);
  // status is written only here; when lines remain, it keeps whatever value the caller passed in.
  if (lines.empty()) {
    status = "OK";
  } else {
    // These pointers into the state let the acknowledgement record publish-to-arrival latency and
    // early arrivals; the publish ledger is passed only while Publishes.On is set.
    TStampReading stamp{state.Settings.StampItem, response.WallMicros, &state.Latency.PublishToArrival,
                        &state.EarlyArrivals, &state.EarliestArrivalMicros,
                        state.Publishes.On ? &state.Publishes : nullptr};
    // The stamp is passed only when there is a stamp item or a ledger. The current Established
    // count goes along with the delivery-spread histogram.
    rec.IdList = AcknowledgeInfos(state.InfoList, lines, rec.IdList, lastId, response.Tick, response.NowText,
                                 response.Micros, &state.Latency.DeliverySpread,
                                 state.Live.Established.load(std::memory_order_relaxed), &state.UnnamedInfos,
                                 stamp.Item.empty() && !stamp.Ledger ? nullptr : &stamp);
  }
}

bool ProcessInfoResponse(TDriverState& state, IDnChannel* channel, std::string_view body, std::string& lastId,
                         std::string& address, std::string& status) {
  // Read before the lock with no arrival delay given, so the stamps are the clock readings taken
  // now.
  TInfoResponse response = ReadInfoResponse(state, body);
  std::unique_lock<TClientLock> write(state.ClientLock);
  TChannelData* rec = FindClient(state, channel);
  if (!rec) return false;
  // The address is copied while the lock keeps the record alive.
  address = *rec->Host;
  ApplyInfoResponse(state, *rec, response, lastId, status);
  return true;
}
