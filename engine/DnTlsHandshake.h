// The TLS handshake of a connection, run as one exclusive request on its channel between the
// connect (or the accept) and the first request of the application: it alternates sending
// what the session wrote and receiving the peer's next flight until the session is
// established, then reports once. Its crypto runs on a worker (see TDnTcpReactor::
// RunTlsStep); the completion thread only moves its bytes.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/DnAbstractTimer.h"
#include "engine/DnTcpRequest.h"

// The end of a handshake: error 0 when the session is established, otherwise a number of
// DnTlsErrors.h.
using TDnTlsHandshakeDone = std::function<void(TDnThreadContext* Context, uint32_t Error)>;

class TDnTlsHandshakeRequest : public TDnTcpRequest, private platform::ReceiveBufferSource {
public:
  // A handshake that has not ended after this many tacts is given up, like a drain.
  static constexpr uint32_t kMaxHandshakeTacts = 10;

  TDnTlsHandshakeRequest(IDnChannel* Channel, TDnTlsHandshakeDone Done);
  ~TDnTlsHandshakeRequest() override;

  void Execute() override;
  bool IsComplete() override;
  void ReExecute() override { Execute(); }
  uint8_t RequestType() override { return kRequestExclusive; }
  void CallHandler(TDnThreadContext* Context) override;
  void SetTransferred(uint32_t count) override;
  bool WantsTlsStep() const override { return !sending_ && received_ != 0; }
  bool TlsStep(TDnTlsSession& tls) override;

private:
  uint8_t* TakeReceiveBuffer(uint32_t length) override;
  void ReturnReceiveBuffer() override { buffer_.reset(); }
  // What the step left to send goes next; otherwise the next flight is awaited (or the
  // handshake is over).
  bool NextAfterStep();

  TDnTlsHandshakeDone done_;
  std::string out_;          // ciphertext for the peer
  size_t sent_ = 0;          // of out_
  bool sending_ = false;
  bool started_ = false;
  bool finished_ = false;    // the session is established (what is left in out_ still goes)
  uint32_t failure_ = 0;     // the session failed (its alert in out_ still goes)
  uint32_t received_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  TDnPtr<IDnTimerObserver> deadline_;
};

// Runs the handshake of a channel that has a TLS session attached; Done reports its end on a
// worker. Raises like RunRequest.
void DnStartTlsHandshake(IDnChannel* Channel, TDnTlsHandshakeDone Done);
