// The request kinds of the engine: write a string, close a connection, read up to a
// terminator (and the body a content-length field announces).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/DnAbstractTimer.h"
#include "engine/DnLineFramer.h"
#include "engine/DnReceiveBuffer.h"
#include "engine/DnTcpRequest.h"

class TDnTcpWriteRequest : public TDnTcpRequest {
public:
  // Sends Data as it is; an empty Data is a zero-length send that still completes. On a
  // channel with a TLS session Data is sealed into records as it is placed, and the handler
  // still hears of Data. No handler: nobody is told (the session's own bytes).
  TDnTcpWriteRequest(IDnChannel* Channel, void* Key, IDnTcpWriteHandler* Handler, std::string Data);

  void Execute() override;
  bool IsComplete() override;
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return kRequestWrite; }
  void CallHandler(TDnThreadContext* Context) override;
  void SetTransferred(uint32_t count) override;
  void Seal(TDnTlsSession& tls) override;
  // Data is ciphertext already: it goes as it is.
  void MarkSealed() { sealed_ = true; }

private:
  std::string data_;
  std::string wire_;       // the records Data was sealed into, sent instead of Data
  bool sealed_ = false;
  bool onWire_ = false;    // wire_ is what goes
  uint32_t sealError_ = 0; // the session could not seal: the write fails
  size_t sendPos_ = 0;   // first byte not yet sent
  uint32_t sendLen_;     // bytes not yet sent
  uint32_t sent_ = 0;    // bytes of the last completion
  uint32_t dataSize_;
  TDnPtr<IDnTcpWriteHandler> handler_;
};

class TDnTcpCloseRequest : public TDnTcpRequest, private platform::ReceiveBufferSource {
public:
  // Graceful: half-close, then drain until the peer closes, but no more than kMaxDrainBytes
  // and kMaxDrainTacts (seconds, at the reactor's usual tact): a peer that ignores the FIN and keeps sending, or never answers
  // it, must not hold the connection for good. Past either bound the socket is closed
  // without waiting further, and the close is reported as done. Brutal: close without
  // draining.
  TDnTcpCloseRequest(IDnChannel* Channel, void* Key, IDnTcpCloseHandler* Handler, bool Brutal);
  ~TDnTcpCloseRequest() override;

  static constexpr uint32_t kMaxDrainBytes = 64 * 1024;
  static constexpr uint32_t kMaxDrainTacts = 10;

  void Execute() override;
  bool IsComplete() override;  // closes the socket when finished
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return brutal_ ? kRequestBrutalClose : kRequestGracefulClose; }
  void CallHandler(TDnThreadContext* Context) override;  // then unregisters a closed channel
  void SetTransferred(uint32_t count) override { received_ = count; }

  static constexpr uint32_t kDrainSize = 1024;

private:
  // The drain is over: stop the deadline and close the socket.
  void EndDrain();
  // A close waits parked behind the reply every idle client awaits, and a drain waits for
  // its peer: neither holds a drain buffer until there is something to throw away.
  uint8_t* TakeReceiveBuffer(uint32_t length) override;
  void ReturnReceiveBuffer() override { drainBuffer_.reset(); }

  std::unique_ptr<uint8_t[]> drainBuffer_;
  uint32_t received_ = 0;
  uint32_t drained_ = 0;                 // bytes the drain has thrown away
  uint32_t drainStartTick_ = 0;          // when the drain began (ms tick)
  bool drainStarted_ = false;
  TDnPtr<IDnTimerObserver> deadline_;    // closes the socket of a drain that hears nothing
  TDnPtr<IDnTcpCloseHandler> handler_;
  bool brutal_;
};

// Reads until the accumulated text holds the terminator and, when a content-length field
// (any letter case) is there, that many bytes after it. Everything after the terminator is
// left at the front of the channel's read-ahead.
class TDnTcpLineRequest : public TDnTcpRequest, private platform::ReceiveBufferSource {
public:
  TDnTcpLineRequest(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize);

  void Execute() override;
  bool IsComplete() override;
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return kRequestRead; }
  void CallHandler(TDnThreadContext* Context) override;
  void SetTransferred(uint32_t count) override { received_ = count; }
  bool WantsTlsStep() const override { return cipherIssued_ && received_ != 0; }
  bool TlsStep(TDnTlsSession& tls) override;

  // Offset just past the first terminator in the first Length bytes of Text (a zero byte
  // ends the search), or -1.
  virtual int32_t FindEnd(const uint8_t* Text, int32_t Length);
  virtual void Reset(IDnChannel* Channel, void* Key, IDnTcpLineHandler* Handler, int32_t MaxSize);

  const std::string& Accumulated() const { return framer_.Text(); }
  bool EolFound() const { return eolFound_; }
  ~TDnTcpLineRequest() override { ReleaseCharge(); }

  // What unfinished reads hold between them, process-wide, and the most they may hold: a read
  // that would take the total past the limit completes as too long (EolFound False).
  struct TByteBudget {
    std::atomic<int64_t> Held{0};
    std::atomic<int64_t> Limit{INT64_MAX};
  };

protected:
  TDnLineFramer framer_;
  TByteBudget* budget_ = nullptr;  // none: only the framer's own bounds apply

private:
  // Gives back to the budget what this read has charged to it.
  void ReleaseCharge();
  // The receive buffer exists only while there are bytes to take in: a read that waits for
  // its peer holds none (the platform asks for it when the socket is readable).
  uint8_t* TakeReceiveBuffer(uint32_t length) override;
  void ReturnReceiveBuffer() override { buffer_.Reset(); }

  int64_t charged_ = 0;
  TDnReceiveBuffer buffer_;  // the receive buffer, MaxSize bytes at least, while receiving
  TDnPtr<IDnTcpLineHandler> handler_;
  uint32_t received_ = 0;
  int32_t total_ = 0;
  int32_t maxSize_ = 0;
  bool cipherIssued_ = false;  // the receive in flight takes ciphertext from the socket
  bool eolFound_ = false;
  bool fromReadAhead_ = false;  // the bytes of the latest completion came from the read-ahead
};
