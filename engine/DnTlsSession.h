// One connection's TLS state: an OpenSSL object between two memory buffers. The channel's
// socket operations move the ciphertext into and out of those buffers; this turns it into
// plaintext and back and parses nothing itself. Not thread-safe: the channel calls it only
// under its queue lock, on a worker.
#pragma once
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

class TDnTlsContext;

class TDnTlsSession {
public:
  TDnTlsSession(std::shared_ptr<TDnTlsContext> context, SSL* ssl);
  // A client's resumable session is left to its context for a replacement.
  ~TDnTlsSession();
  TDnTlsSession(const TDnTlsSession&) = delete;
  TDnTlsSession& operator=(const TDnTlsSession&) = delete;

  enum class TStep { kDone, kMore, kFailed };
  // Feeds what the peer sent (none at the start) to the handshake and appends what must go to
  // the peer to out. kMore: it needs the peer's next flight; kFailed: Error() says why.
  TStep Handshake(const uint8_t* in, size_t length, std::string& out);
  bool HandshakeDone() const { return done_; }
  // The handshake ended because the peer closed the connection in the middle of it.
  TStep PeerClosedInHandshake();

  // Appends the records carrying plaintext to out; false when the session cannot send.
  bool Seal(const char* data, size_t length, std::string& out);

  enum class TOpen { kOk, kPeerClosed, kFailed };
  // Feeds ciphertext in and appends every whole record's plaintext to plain, and whatever
  // the session must answer (rare: a key update) to out. kPeerClosed: the peer said
  // close_notify (plain holds what came before it).
  TOpen Open(const uint8_t* in, size_t length, std::string& plain, std::string& out);

  // The close_notify alert to send before a graceful close; empty before the handshake has
  // ended or once said.
  std::string CloseNotify();

  uint32_t Error() const { return error_; }
  // Microseconds from the first handshake step to its end.
  uint64_t HandshakeMicros() const { return handshakeMicros_; }
  bool Resumed() const;
  TDnTlsContext& Context() const { return *context_; }

private:
  // Moves what OpenSSL wrote into out; counts it as sent.
  void Drain(std::string& out);
  // Hands ciphertext to OpenSSL; counts it as received.
  bool Feed(const uint8_t* in, size_t length);
  // Records why the handshake failed, from OpenSSL's error queue and the verify result.
  void Fail(int sslError);
  // Gives back memory buffers grown past keep bytes once they are empty, so an idle
  // connection holds none of a burst.
  void TrimBuffers(size_t keep);

  std::shared_ptr<TDnTlsContext> context_;
  SSL* ssl_;
  BIO* in_;   // ciphertext from the peer, read by OpenSSL
  BIO* out_;  // ciphertext for the peer, written by OpenSSL
  bool started_ = false;
  bool done_ = false;
  bool closeSaid_ = false;
  uint32_t error_ = 0;
  uint64_t startedAt_ = 0;
  uint64_t handshakeMicros_ = 0;
};
