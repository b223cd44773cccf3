// Taking away the record of a client the driver lost, counting why.
#pragma once
#include <cstdint>

#include "driver/DriverState.h"
#include "driver/LostConnections.h"

// Forgets the record of channel, like RemoveClient, and counts the loss when there was a
// record, it was not counted lost already (the marks below) and the event makes it one. Returns whether a record was removed. Takes the write
// lock.
bool RemoveLostClient(TDriverState& state, TLostConnections& lost, IDnChannel* channel, TLossEvent event,
                      uint32_t errorCode);

// The marks of a client the driver closes for a failure of the server's: each counts the
// client as lost under its cause at once, and once only.
//
// Marks the channel's record: its response head could not be read and the driver closes
// it. Nothing for a channel without a record. Takes the write lock.
void MarkBadHeader(TDriverState& state, TLostConnections& lost, IDnChannel* channel);

// Marks the channel's record: the server answered with a status other than 2xx (code) and the
// driver closes it. Nothing for a channel without a record. Takes the write lock.
void MarkHttpStatus(TDriverState& state, TLostConnections& lost, IDnChannel* channel, uint16_t code);

// Marks the channel's record: no reply began within the reply time-out and the driver closes
// it. Nothing for a channel without a record. Takes the write lock.
void MarkReplyTimedOut(TDriverState& state, TLostConnections& lost, IDnChannel* channel);
