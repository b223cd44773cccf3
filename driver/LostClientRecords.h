// Taking away the record of a client the driver lost, counting why.
#pragma once
#include <cstdint>

#include "driver/DriverState.h"
#include "driver/LostConnections.h"

// Forgets the record of channel, like RemoveClient, and counts the loss when there was a
// record and the event makes it one. Returns whether a record was removed. Takes the write
// lock.
bool RemoveLostClient(TDriverState& state, TLostConnections& lost, IDnChannel* channel, TLossEvent event,
                      uint32_t errorCode);

// Marks the channel's record: its response head could not be read and the driver closes
// it. Nothing for a channel without a record. Takes the write lock.
void MarkBadHeader(TDriverState& state, IDnChannel* channel);

// Marks the channel's record: the server answered with a status other than 2xx (code) and the
// driver closes it. Nothing for a channel without a record. Takes the write lock.
void MarkHttpStatus(TDriverState& state, IDnChannel* channel, uint16_t code);

// Marks the channel's record: no reply began within the reply time-out and the driver closes
// it. Nothing for a channel without a record. Takes the write lock.
void MarkReplyTimedOut(TDriverState& state, IDnChannel* channel);
