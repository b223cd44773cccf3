#include "engine/DnTlsContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "engine/DnRtl.h"
#include "engine/DnTlsSession.h"

namespace {
// Sessions kept for replacements at most; the oldest go first. A run replaces far fewer
// clients than this between two connects.
constexpr size_t kMaxPooledSessions = 65536;

std::string OpenSslReason(const std::string& what) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return what + ": " + text;
}

[[noreturn]] void RaiseSetup(const std::string& what) { throw EDnException(OpenSslReason(what)); }

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) RaiseSetup("cannot make a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // An idle connection gives its record buffers back: thousands of held clients each keep
  // only OpenSSL's state, not two 16 KB buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

bool IsAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}
}  // namespace

std::shared_ptr<TDnTlsContext> TDnTlsContext::MakeClient(const TDnTlsClientSettings& settings) {
  SSL_CTX* ctx = NewContext(TLS_client_method());
  std::shared_ptr<TDnTlsContext> context(new TDnTlsContext(ctx, false, settings.Resume));
  if (settings.Verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (!settings.CaFile.empty()) {
      if (SSL_CTX_load_verify_locations(ctx, settings.CaFile.c_str(), nullptr) != 1)
        RaiseSetup("cannot read the authorities of " + settings.CaFile);
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      RaiseSetup("cannot read the system's authorities");
    }
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  // Sessions are kept by the pool below, not by OpenSSL's cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  return context;
}

std::shared_ptr<TDnTlsContext> TDnTlsContext::MakeServer(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = NewContext(TLS_server_method());
  std::shared_ptr<TDnTlsContext> context(new TDnTlsContext(ctx, true, false));
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    RaiseSetup("cannot read the certificate " + certFile);
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    RaiseSetup("cannot read the key " + keyFile);
  if (SSL_CTX_check_private_key(ctx) != 1) RaiseSetup("the key does not match the certificate");
  // Resumption by tickets only: the server keeps no table of sessions, and one ticket per
  // connection is what a client that reconnects once needs.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 1);
  return context;
}

TDnTlsContext::~TDnTlsContext() {
  for (SSL_SESSION* session : pool_) SSL_SESSION_free(session);
  SSL_CTX_free(ctx_);
}

std::unique_ptr<TDnTlsSession> TDnTlsContext::NewSession(const std::string& name) {
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) RaiseSetup("cannot make a TLS session");
  auto session = std::make_unique<TDnTlsSession>(shared_from_this(), ssl);
  if (server_) {
    SSL_set_accept_state(ssl);
    return session;
  }
  SSL_set_connect_state(ssl);
  if (!name.empty()) {
    // An address is checked against the certificate's address names and never sent as the
    // server name, which may only carry host names.
    if (IsAddress(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, name.c_str());
      SSL_set1_host(ssl, name.c_str());
    }
  }
  if (resume_) {
    if (SSL_SESSION* left = TakeSession()) {
      SSL_set_session(ssl, left);
      SSL_SESSION_free(left);
    }
  }
  return session;
}

void TDnTlsContext::LeaveSession(SSL_SESSION* session) {
  if (!resume_) {
    SSL_SESSION_free(session);
    return;
  }
  SSL_SESSION* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(poolLock_);
    if (pool_.size() >= kMaxPooledSessions) {
      dropped = pool_.front();
      pool_.erase(pool_.begin());
    }
    pool_.push_back(session);
  }
  if (dropped) SSL_SESSION_free(dropped);
}

SSL_SESSION* TDnTlsContext::TakeSession() {
  std::lock_guard<std::mutex> lock(poolLock_);
  if (pool_.empty()) return nullptr;
  SSL_SESSION* session = pool_.back();
  pool_.pop_back();
  return session;
}

void TDnTlsContext::NoteFailure(uint32_t error, const std::string& words) {
  std::lock_guard<std::mutex> lock(failureLock_);
  if (firstFailure_ != 0) return;
  firstFailure_ = error;
  firstFailureWords_ = words;
}

uint32_t TDnTlsContext::FirstFailure(std::string* words) {
  std::lock_guard<std::mutex> lock(failureLock_);
  if (words) *words = firstFailureWords_;
  return firstFailure_;
}
