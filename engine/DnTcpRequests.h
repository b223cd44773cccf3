// The request kinds of the engine: write a string, close a connection, read up to a
// terminator (and the body a content-length field announces).
#pragma once
#include <cstdint>
#include <string>

#include "engine/DnLineFramer.h"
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

  const std::string& Accumulated() const { return framer_.Text(); }
  bool EolFound() const { return eolFound_; }

protected:
  TDnLineFramer framer_;

private:
  std::string buffer_;  // the receive buffer, MaxSize bytes
  uint32_t received_ = 0;
  int32_t total_ = 0;
  bool eolFound_ = false;
  int32_t maxSize_ = 0;
  TDnPtr<IDnTcpLineHandler> handler_;
};
