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
    lost.Add(ClassifyLoss(event, errorCode, it->second.BadHeader, it->second.ReplyTimedOut), errorCode);
    removed = state.ClientList.extract(it);
  }
  // The record, and perhaps the channel with it, is freed here, outside the lock.
  return true;
}

void MarkBadHeader(TDriverState& state, IDnChannel* channel) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  if (TChannelData* rec = FindClient(state, channel)) rec->BadHeader = true;
}

void MarkReplyTimedOut(TDriverState& state, IDnChannel* channel) {
  std::unique_lock<TClientLock> write(state.ClientLock);
  if (TChannelData* rec = FindClient(state, channel)) rec->ReplyTimedOut = true;
}
