// The kinds of packet the reactor's completion port carries, and how they are told apart.
// The port's packet has only three fields (bytes, key, overlapped pointer) and a success flag,
// so the kinds that are not an overlapped operation's result are marked by values no
// operation produces.
#pragma once
#include <cstdint>

#include "platform/CompletionPort.h"

// Bytes of a time-out packet: no single transfer is that long. Its overlapped slot holds the
// TDnTcpChannel itself (not a record), with one reference taken when it was posted.
inline constexpr uint32_t kTimeOutPacketBytes = 0xFFFFFFFFu;

enum class TDnPacketKind : uint8_t {
  kShutdown,  // successful, all fields zero: ends the completion thread that takes it
  kTimeOut,   // successful, kTimeOutPacketBytes: a channel's time-out expired
  kOperation, // an overlapped operation's result: the overlapped is a RequestOverlapped record
  kEmpty,     // successful, no overlapped, not a shutdown: carries nothing to do
};

inline TDnPacketKind KindOfPacket(uint32_t bytes, uintptr_t key, const platform::Overlapped* overlapped,
                                  bool succeeded) {
  if (succeeded && bytes == kTimeOutPacketBytes) return TDnPacketKind::kTimeOut;
  if (overlapped) return TDnPacketKind::kOperation;
  if (succeeded && bytes == 0 && key == 0) return TDnPacketKind::kShutdown;
  return TDnPacketKind::kEmpty;
}

inline TDnPacketKind KindOfPacket(const platform::QueuedCompletion& packet) {
  return KindOfPacket(packet.bytes, packet.key, packet.overlapped, packet.error == 0);
}
