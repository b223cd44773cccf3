// The request kinds of the engine: write a string, close a connection, read up to a
// terminator (and the body a content-length field announces).
#pragma once
#include <cstdint>
#include <string>

#include "engine/DnTcpRequest.h"

class TDnTcpWriteRequest : public TDnTcpRequest {
public:
  // Sends Data as it is; an empty Data is a zero-length send that still completes.
  TDnTcpWriteRequest(IDnChannel* Channel, void* Key, IDnTcpWriteHandler* Handler, std::string Data);

  void Execute() override;
  bool IsComplete() override;
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return kRequestWrite; }
  void CallHandler(TDnThreadContext* Context) override;
  void SetTransferred(uint32_t count) override;

private:
  std::string data_;
  size_t sendPos_ = 0;   // first byte not yet sent
  uint32_t sendLen_;     // bytes not yet sent
  uint32_t sent_ = 0;    // bytes of the last completion
  uint32_t dataSize_;
  TDnPtr<IDnTcpWriteHandler> handler_;
};

class TDnTcpCloseRequest : public TDnTcpRequest {
public:
  // Graceful: half-close, then drain until the peer closes. Brutal: close without draining.
  TDnTcpCloseRequest(IDnChannel* Channel, void* Key, IDnTcpCloseHandler* Handler, bool Brutal);

  void Execute() override;
  bool IsComplete() override;  // closes the socket when finished
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return brutal_ ? kRequestBrutalClose : kRequestGracefulClose; }
  void CallHandler(TDnThreadContext* Context) override;  // then unregisters a closed channel
  void SetTransferred(uint32_t count) override { received_ = count; }

  static constexpr uint32_t kDrainSize = 1024;

private:
  uint8_t drainBuffer_[kDrainSize] = {};
  uint32_t received_ = 0;
  TDnPtr<IDnTcpCloseHandler> handler_;
  bool brutal_;
};

// Reads until the accumulated text holds the terminator and, when a content-length field
// (any letter case) is there, that many bytes after it. Everything after the terminator is
// left at the front of the channel's read-ahead.
class TDnTcpLineRequest : public TDnTcpRequest {
public:
  TDnTcpLineRequest(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize);

  void Execute() override;
  bool IsComplete() override;
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return kRequestRead; }
  void CallHandler(TDnThreadContext* Context) override;
  void SetTransferred(uint32_t count) override { received_ = count; }

  // Offset just past the first terminator in the first Length bytes of Text (a zero byte
  // ends the search), or -1.
  virtual int32_t FindEnd(const uint8_t* Text, int32_t Length);
  virtual void Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize);

  const std::string& Accumulated() const { return accumulated_; }
  bool EolFound() const { return eolFound_; }

protected:
  // Bounds on what one request accumulates; 0 means unbounded. Reaching either completes
  // the request with EolFound False.
  virtual size_t MaxHeaderBytes() const { return 0; }
  virtual int64_t MaxContentLength() const { return 0; }

  std::string terminator_ = "\r\n";

private:
  std::string buffer_;  // the receive buffer, MaxSize bytes
  uint32_t received_ = 0;
  int32_t total_ = 0;
  std::string accumulated_;
  bool eolFound_ = false;
  int32_t maxSize_ = 0;
  TDnPtr<IDnTcpLineHandler> handler_;
  // The end of the terminator and the announced body length, once found: the text before
  // the end never changes afterwards, so both are computed once.
  int32_t headerEnd_ = -1;
  int64_t contentLength_ = 0;
};

// The value of a content-length field: leading blanks, an optional sign, an optional hex
// prefix ($, x, X, 0x, 0X), then digits only; anything else, or an overflow, gives 0.
int64_t ParseContentLength(const std::string& value);
