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
    const TLossClass lossClass = ClassifyLoss(event, errorCode, rec.BadHeader, rec.ReplyTimedOut, rec.HttpStatus);
    lost.Add(lossClass, lossClass == TLossClass::HttpStatus ? rec.HttpStatus : errorCode);
    NoteRecordGone(state, rec);
    removed = state.ClientList.extract(it);
  }
  // The record, and perhaps the channel with it, is freed here, outside the lock.
  return true;
}

void MarkBadHeader(TDriverState& state, IDnChannel* channel) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  if (TChannelData* rec = FindClient(state, channel)) rec->BadHeader = true;
}

void MarkHttpStatus(TDriverState& state, IDnChannel* channel, uint16_t code) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  if (TChannelData* rec = FindClient(state, channel)) rec->HttpStatus = code;
}

void MarkReplyTimedOut(TDriverState& state, IDnChannel* channel) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  if (TChannelData* rec = FindClient(state, channel)) rec->ReplyTimedOut = true;
}
