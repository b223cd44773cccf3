/*
 * Sets up header reads as line reads that end at the blank line after the head. Each read is
 * bounded by the head and body caps and charged to one process-wide byte budget.
 */
#include "engine/DnHttpRequest.h"

namespace {
const char kHeaderTerminator[] = "\r\n\r\n";
}

TDnReadHttpHeader::TDnReadHttpHeader(IDnChannel* Channel, void* Key, IDnHttpHeaderHandler* Handler, int32_t MaxSize)
    : TDnTcpLineRequest(Channel, Key, Handler, MaxSize) {
  framer_.SetTerminator(kHeaderTerminator);
  framer_.SetBounds(kMaxHeaderBytes, kMaxContentLength);
  budget_ = &Budget();
}

// A function-local static is built once on first use and shared by every header read in the
// process.
TDnTcpLineRequest::TByteBudget& TDnReadHttpHeader::Budget() {
  static TByteBudget budget;
  return budget;
}

void TDnReadHttpHeader::Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize) {
  // The terminator is set again after the base's Reset; the bounds and budget from the constructor
  // are not set here.
  TDnTcpLineRequest::Reset(Channel, Key, Handler, MaxSize);
  framer_.SetTerminator(kHeaderTerminator);
}
