// At most one response-header read per client is with the engine at a time (see
// THeaderReads in LoadDriver.h for why); the others wait here until the one before has
// taken its body.

#include "driver/LoadDriver.h"

#include <mutex>

#include "driver/ChannelData.h"

void TLoadDriver::RequestHeader(IDnChannel* channel) {
  const uintptr_t id = ChannelIdentity(channel);
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    THeaderReads& reads = headerReads_[id];
    if (reads.over) {
      // A write of the ended dialogue finished late: no reply is awaited, and the close
      // that ended it must not wait behind this write.
      TcpRequestor.Close(channel, nullptr, true);
      return;
    }
    if (reads.inFlight) {
      ++reads.deferred;
      return;
    }
    reads.inFlight = true;
  }
  try {
    HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
  } catch (...) {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    headerReads_.erase(id);
    throw;
  }
}

void TLoadDriver::HeaderTaken(IDnChannel* channel) {
  {
    std::lock_guard<std::mutex> lock(headerReadsMutex_);
    const auto it = headerReads_.find(ChannelIdentity(channel));
    if (it == headerReads_.end() || it->second.over) return;
    if (it->second.deferred == 0) {
      headerReads_.erase(it);
      return;
    }
    --it->second.deferred;  // stays in flight: the deferred read starts now
  }
  HttpRequestor.RequestHttpHeader(channel, nullptr, kMaxHeaderSize);
}

void TLoadDriver::EndDialogue(IDnChannel* channel) {
  std::lock_guard<std::mutex> lock(headerReadsMutex_);
  THeaderReads& reads = headerReads_[ChannelIdentity(channel)];
  reads.over = true;
  reads.deferred = 0;
}

void TLoadDriver::ForgetHeaderReads(IDnChannel* channel) {
  std::lock_guard<std::mutex> lock(headerReadsMutex_);
  headerReads_.erase(ChannelIdentity(channel));
}

void TLoadDriver::ClearHeaderReads() {
  std::lock_guard<std::mutex> lock(headerReadsMutex_);
  headerReads_.clear();
}
