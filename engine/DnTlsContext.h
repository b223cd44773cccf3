// What every TLS connection of one side shares: OpenSSL's context (protocol versions, the
// authorities a client trusts, the certificate a server shows), the sessions clients that
// have gone left for their replacements to resume, the bytes on the wire and the first
// failure said in words.
#pragma once
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TDnTlsSession;
typedef struct ssl_session_st SSL_SESSION;

struct TDnTlsClientSettings {
  bool Verify = true;   // check the server's certificate and its name
  std::string CaFile;   // PEM authorities to trust; empty: the system's
  bool Resume = true;   // a new connection resumes a session a gone one left
};

class TDnTlsContext : public std::enable_shared_from_this<TDnTlsContext> {
public:
  // Raise EDnException with OpenSSL's reason when a file cannot be used.
  static std::shared_ptr<TDnTlsContext> MakeClient(const TDnTlsClientSettings& settings);
  static std::shared_ptr<TDnTlsContext> MakeServer(const std::string& certFile, const std::string& keyFile);
  ~TDnTlsContext();
  TDnTlsContext(const TDnTlsContext&) = delete;
  TDnTlsContext& operator=(const TDnTlsContext&) = delete;

  bool IsServer() const { return server_; }
  // The session of one new connection; it keeps this context alive. A client's name is the one its certificate must
  // carry (a DNS name, or an IP address checked against the address names) and, unless it
  // is an address, the name sent in the hello. Raises when OpenSSL has no memory for it.
  std::unique_ptr<TDnTlsSession> NewSession(const std::string& name);

  // A gone client's resumable session, kept for the next new connection (owned from here).
  void LeaveSession(SSL_SESSION* session);
  // The most recently left session, or none (owned by the caller).
  SSL_SESSION* TakeSession();

  // The reason of a failure in words, kept when it is the first one.
  void NoteFailure(uint32_t error, const std::string& words);
  // The first failure's number and words; 0 before any.
  uint32_t FirstFailure(std::string* words);

  std::atomic<uint64_t> WireSent{0};      // ciphertext handed to the sockets
  std::atomic<uint64_t> WireReceived{0};  // ciphertext taken from the sockets
  std::atomic<uint64_t> Handshakes{0};    // handshakes that ended well
  std::atomic<uint64_t> Resumed{0};       // of them, those that resumed a session

private:
  TDnTlsContext(SSL_CTX* ctx, bool server, bool resume) : ctx_(ctx), server_(server), resume_(resume) {}

  SSL_CTX* ctx_;
  const bool server_;
  const bool resume_;
  std::mutex poolLock_;
  std::vector<SSL_SESSION*> pool_;  // sessions left by gone clients, newest last
  std::mutex failureLock_;
  uint32_t firstFailure_ = 0;
  std::string firstFailureWords_;
};
