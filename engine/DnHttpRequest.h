// Reads one HTTP message head: completes when the blank line and the body its
// content-length announces have arrived; the body stays in the channel's read-ahead.
#pragma once
#include "engine/DnTcpRequests.h"

// The handler of header reads: the line handler's three methods, same order and meaning.
struct IDnHttpHeaderHandler : public IDnTcpLineHandler {};

class TDnReadHttpHeader : public TDnTcpLineRequest {
public:
  // A head that reaches this size without its blank line, or that announces a longer body,
  // completes with EolFound False, so a misbehaving peer cannot grow a client's memory.
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr int64_t kMaxContentLength = 16 * 1024 * 1024;

  TDnReadHttpHeader(IDnChannel* Channel, void* Key, IDnHttpHeaderHandler* Handler, int32_t MaxSize);

  void Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize) override;

  // Every header read of the process charges the bytes of its unfinished response to one
  // budget, so that thousands of clients each within the caps above still cannot take all
  // memory together. Unlimited unless set.
  static void SetHeldBytesLimit(int64_t limit) { Budget().Limit.store(limit, std::memory_order_relaxed); }
  static int64_t HeldBytes() { return Budget().Held.load(std::memory_order_relaxed); }

private:
  static TByteBudget& Budget();
};
