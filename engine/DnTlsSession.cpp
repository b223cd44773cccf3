/*
 * One TLS connection driven through two OpenSSL memory buffers. Bytes taken from the socket are
 * fed into the input buffer, OpenSSL runs a handshake, read or write, and whatever it wrote is
 * drained from the output buffer into a string the caller sends. Handshake is called again until
 * it reports done; after that Seal turns plaintext into records and Open turns received records
 * into plaintext. Each failure is mapped to a number of DnTlsErrors.h and offered, with words, to
 * the shared context. A client that finished its handshake leaves a copy of its session to the
 * context's pool when destroyed.
 */
#include "engine/DnTlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>

#include "engine/DnTlsContext.h"
#include "engine/DnTlsErrors.h"

namespace {
// A memory buffer grown past this by a burst is given back once it is empty.
constexpr size_t kKeptBufferBytes = 4096;

// The steady clock keeps handshake durations free of wall-clock changes.
uint64_t NowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The class of a certificate the verification refused.
uint32_t VerifyClass(long result) {
  // Name mismatches and out-of-date certificates get their own numbers; every other refusal counts
  // as an unknown authority.
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return kDnTlsWrongName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kDnTlsCertExpired;
    default:
      return kDnTlsUnknownCa;
  }
}

// The class of a failure OpenSSL named by its reason.
uint32_t ReasonClass(int reason) {
  // A peer speaking plain HTTP, an old version or garbled records counts as a protocol mismatch;
  // any reason not listed is a generic failure.
  switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD:
      return kDnTlsProtocolMismatch;
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      return kDnTlsUnknownCa;
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      return kDnTlsCertExpired;
    default:
      return kDnTlsFailed;
  }
}
}  // namespace

// SSL_set_bio hands both buffers to ssl_, so in_ and out_ are only handles to buffers ssl_ owns.
TDnTlsSession::TDnTlsSession(std::shared_ptr<TDnTlsContext> context, SSL* ssl)
    : context_(std::move(context)), ssl_(ssl), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())) {
  // An empty memory buffer reads as "wait for more", never as the end of the stream.
  BIO_set_mem_eof_return(in_, -1);
  BIO_set_mem_eof_return(out_, -1);
  SSL_set_bio(ssl_, in_, out_);
}

TDnTlsSession::~TDnTlsSession() {
  // Only a client that finished its handshake leaves a session; servers resume by tickets alone.
  if (!context_->IsServer() && done_) {
    // A copy: freeing a connection that was not shut down marks its own session as not to
    // be resumed, and a client whose server went away would still resume when it comes back.
    SSL_SESSION* session = SSL_get_session(ssl_);
    if (session && SSL_SESSION_is_resumable(session))
      if (SSL_SESSION* copy = SSL_SESSION_dup(session)) context_->LeaveSession(copy);
  }
  SSL_free(ssl_);  // and both memory buffers
}

bool TDnTlsSession::Feed(const uint8_t* in, size_t length) {
  // Empty input succeeds without touching the buffer, so Handshake(nullptr, 0) just lets OpenSSL
  // write the first flight.
  if (length == 0) return true;
  context_->WireReceived.fetch_add(length, std::memory_order_relaxed);
  return BIO_write(in_, in, static_cast<int>(length)) == static_cast<int>(length);
}

void TDnTlsSession::Drain(std::string& out) {
  // Everything pending is appended in one read: with 10 bytes already in out and 300 pending, out
  // grows to 310, and shrinks back to 10 if the read fails.
  const size_t pending = BIO_ctrl_pending(out_);
  if (pending == 0) return;
  const size_t at = out.size();
  out.resize(at + pending);
  const int got = BIO_read(out_, out.data() + at, static_cast<int>(pending));
  out.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got > 0) context_->WireSent.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
}

void TDnTlsSession::TrimBuffers(size_t keep) {
  for (BIO** bio : {&in_, &out_}) {
    // A buffer still holding bytes is never replaced, since its bytes would be lost; with keep 0
    // every empty buffer that allocated anything is replaced.
    if (BIO_ctrl_pending(*bio) != 0) continue;
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(*bio, &memory);
    if (!memory || memory->max <= keep) continue;
    BIO* fresh = BIO_new(BIO_s_mem());
    if (!fresh) continue;
    BIO_set_mem_eof_return(fresh, -1);
    if (bio == &in_) {
      SSL_set0_rbio(ssl_, fresh);  // frees the old one
    } else {
      // Like the read side, this frees the old write buffer.
      SSL_set0_wbio(ssl_, fresh);
    }
    *bio = fresh;
  }
}

void TDnTlsSession::Fail(int sslError) {
  const long verify = SSL_get_verify_result(ssl_);
  const unsigned long queued = ERR_peek_last_error();
  std::string words;
  // A refused certificate wins over the queued reason so the number names the certificate's fault;
  // after the handshake the stored verify result is ignored.
  if (!done_ && verify != X509_V_OK) {
    error_ = VerifyClass(verify);
    words = X509_verify_cert_error_string(verify);
  } else if (queued != 0) {
    error_ = ReasonClass(ERR_GET_REASON(queued));
    char text[256];
    ERR_error_string_n(queued, text, sizeof text);
    words = text;
  } else {
    error_ = kDnTlsFailed;
    words = "OpenSSL error " + std::to_string(sslError);
  }
  // The queue is emptied so the next call classifies only its own errors.
  ERR_clear_error();
  const char* cause = DnTlsErrorWords(error_);
  context_->NoteFailure(error_, std::string(cause) + " (" + words + ")");
}

TDnTlsSession::TStep TDnTlsSession::Handshake(const uint8_t* in, size_t length, std::string& out) {
  if (!started_) {
    started_ = true;
    startedAt_ = NowMicros();
  }
  if (!Feed(in, length)) {
    Fail(SSL_ERROR_SYSCALL);
    return TStep::kFailed;
  }
  // Cleared first so SSL_get_error and Fail see only this handshake step's errors.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  // Drained even on failure, so an alert still reaches the peer.
  Drain(out);
  if (result == 1) {
    done_ = true;
    handshakeMicros_ = NowMicros() - startedAt_;
    context_->Handshakes.fetch_add(1, std::memory_order_relaxed);
    // The handshake's flights (a certificate chain) grew the buffers far past what a reply
    // needs: a connection that now goes idle keeps none of that.
    TrimBuffers(0);
    if (SSL_session_reused(ssl_)) context_->Resumed.fetch_add(1, std::memory_order_relaxed);
    return TStep::kDone;
  }
  const int error = SSL_get_error(ssl_, result);
  // Only a wish for more input means go on; any other result fails the session.
  if (error == SSL_ERROR_WANT_READ) return TStep::kMore;
  Fail(error);
  return TStep::kFailed;
}

TDnTlsSession::TStep TDnTlsSession::PeerClosedInHandshake() {
  error_ = kDnTlsClosedInHandshake;
  context_->NoteFailure(error_, DnTlsErrorWords(error_));
  return TStep::kFailed;
}

bool TDnTlsSession::Seal(const char* data, size_t length, std::string& out) {
  if (length == 0) return true;
  ERR_clear_error();
  size_t written = 0;
  // A partial write counts as failure; Fail is not called, so nothing is noted on the context.
  if (SSL_write_ex(ssl_, data, length, &written) != 1 || written != length) {
    ERR_clear_error();
    error_ = kDnTlsFailed;
    return false;
  }
  Drain(out);
  TrimBuffers(kKeptBufferBytes);
  return true;
}

TDnTlsSession::TOpen TDnTlsSession::Open(const uint8_t* in, size_t length, std::string& plain, std::string& out) {
  if (!Feed(in, length)) return TOpen::kFailed;
  TOpen outcome = TOpen::kOk;
  char buffer[16384];
  // Reads until OpenSSL wants more input, so every complete record fed is opened in one call:
  // 20000 plaintext bytes come as 16384 then 3616.
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) {
      plain.append(buffer, got);
      continue;
    }
    const int error = SSL_get_error(ssl_, 0);
    if (error == SSL_ERROR_WANT_READ) break;
    // The peer's close_notify ends the loop; plaintext that came before it stays in plain.
    if (error == SSL_ERROR_ZERO_RETURN) {
      outcome = TOpen::kPeerClosed;
      break;
    }
    Fail(error);
    outcome = TOpen::kFailed;
    break;
  }
  // Drained even after a failure or close, so what the read made OpenSSL write, such as an alert,
  // still goes.
  Drain(out);
  TrimBuffers(kKeptBufferBytes);
  return outcome;
}

std::string TDnTlsSession::CloseNotify() {
  std::string out;
  // Said at most once, and only on an established session; otherwise the result is empty.
  if (!done_ || closeSaid_) return out;
  closeSaid_ = true;
  ERR_clear_error();
  // One shutdown call writes our close_notify without waiting for the peer's reply.
  SSL_shutdown(ssl_);
  ERR_clear_error();
  Drain(out);
  return out;
}

bool TDnTlsSession::Resumed() const { return SSL_session_reused(ssl_) == 1; }

// Any number outside DnIsTlsError's set gets an empty string.
const char* DnTlsErrorWords(uint32_t error) {
  switch (error) {
    case kDnTlsWrongName: return "name mismatch";
    case kDnTlsUnknownCa: return "unknown CA";
    case kDnTlsProtocolMismatch: return "protocol mismatch";
    case kDnTlsClosedInHandshake: return "closed during the handshake";
    case kDnTlsCertExpired: return "certificate expired";
    case kDnTlsFailed: return "TLS failure";
    default: return "";
  }
}
