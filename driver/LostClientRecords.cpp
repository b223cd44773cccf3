#include "driver/LostClientRecords.h"

#include <mutex>

#include "driver/ClientRecords.h"

bool RemoveLostClient(TDriverState& state, TLostConnections& lost, IDnChannel* channel, TLossEvent event,
                      uint32_t errorCode) {
  TClientList::node_type removed;
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    const auto it = state.ClientList.find(ChannelIdentity(channel));
    if (it == state.ClientList.end()) return false;
    const TChannelData& rec = it->second;
    // A client the driver is closing for a failure was counted when the failure was seen.
    if (!rec.Lost && !rec.Retired) lost.Add(ClassifyLoss(event, errorCode, false), errorCode);
    NoteRecordGone(state, rec);
    removed = state.ClientList.extract(it);
  }
  // The record, and perhaps the channel with it, is freed here, outside the lock.
  return true;
}

namespace {
// The driver closes the client for a failure of the server's: it is lost from this moment,
// counted once under that cause however its close ends, and no longer counts as established
// while its close (a drain of up to seconds) runs. Takes the write lock; nothing for a channel
// without a record or one lost already.
void LoseNow(TDriverState& state, TLostConnections& lost, IDnChannel* channel, TLossClass lossClass, uint32_t code) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  TChannelData* rec = FindClient(state, channel);
  // A client the run is closing itself is not lost to whatever its close runs into.
  if (!rec || rec->Lost || rec->Retired) return;
  lost.Add(lossClass, code);
  NoteRecordLost(state, *rec);
}
}  // namespace

void MarkBadHeader(TDriverState& state, TLostConnections& lost, IDnChannel* channel) {
  LoseNow(state, lost, channel, TLossClass::BadHeader, 0);
}

void MarkHttpStatus(TDriverState& state, TLostConnections& lost, IDnChannel* channel, uint16_t code) {
  LoseNow(state, lost, channel, TLossClass::HttpStatus, code);
}

void MarkReplyTimedOut(TDriverState& state, TLostConnections& lost, IDnChannel* channel) {
  LoseNow(state, lost, channel, TLossClass::ReplyTimeout, 0);
}
