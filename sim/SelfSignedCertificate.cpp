/*
 * Creates an EC key and a self-signed certificate for the given addresses and localhost, writes
 * both as PEM files and returns their paths with the certificate's SHA-256 fingerprint. The
 * certificate is built in memory and signed first; the directory and files are made after that,
 * and any OpenSSL failure becomes a std::runtime_error carrying the library's reason.
 */
#include "sim/SelfSignedCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/StateDirectory.h"

namespace {

// Lets unique_ptr free OpenSSL objects through their own free functions.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// Only the first queued OpenSSL error goes into the text; the rest of the queue is cleared so it
// does not show up in later failures.
[[noreturn]] void FailCertificate(const std::string& what) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  std::string text = "cannot make the TLS certificate: " + what;
  if (e != 0) {
    char reason[256];
    ERR_error_string_n(e, reason, sizeof reason);
    text += std::string(" (") + reason + ")";
  }
  throw std::runtime_error(text);
}

void WritePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
  // Written beside and renamed, so another process never reads half a file.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary);
  ::fchmod(fd, mode);  // an older file of that name keeps its mode otherwise
  FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    throw std::runtime_error("cannot write " + temporary);
  }
  // The PEM writers return 1 on success; the stream is closed in either case before failing.
  const bool written = write(file) == 1;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) FailCertificate("cannot write " + temporary);
  // rename replaces the target in one step, so readers see the old file or the new one.
  std::filesystem::rename(temporary, path);
}

}  // namespace

std::string DefaultCertificateDirectory() {
  const std::string state = platform::UserStateDirectory("vanehub-sim");
  // An empty state path means there is none, and a directory under the system temporary directory
  // is used.
  return state.empty() ? (std::filesystem::temp_directory_path() / "vanehub-sim").string() : state;
}

SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& addresses,
                                                const std::string& directory) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) FailCertificate("no key");
  CertPtr cert(X509_new());
  if (!cert) FailCertificate("no certificate");
  // Version field 2 means an X.509 v3 certificate, which extensions require.
  X509_set_version(cert.get(), 2);
  // A random serial: a client that saw an earlier certificate of this name must not take this
  // one for it.
  unsigned char serial[16];
  FILE* random = std::fopen("/dev/urandom", "rb");
  if (!random || std::fread(serial, 1, sizeof serial, random) != sizeof serial) FailCertificate("no random serial");
  std::fclose(random);
  // Clearing the top bit keeps the 16-byte serial a positive ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Valid from a day ago (clocks differ a little) for a year.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vanehub-sim"), -1, -1, 0);
  // Issuer equals subject, which together with the key below makes the certificate its own signer.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  std::string names = "DNS:localhost";
  for (const std::string& address : addresses) names += ",IP:" + address;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject in the context, which the hash subject key
  // identifier needs to find the public key.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, names},
                                   {NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_key_identifier, "hash"}}) {
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) FailCertificate("extension " + value);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) FailCertificate("signing");

  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw std::runtime_error("cannot make the directory " + directory + ": " + error.message());
  SelfSignedCertificate out;
  out.certFile = (std::filesystem::path(directory) / "sim-cert.pem").string();
  out.keyFile = (std::filesystem::path(directory) / "sim-key.pem").string();
  // The key is written owner-only (0600) and before the certificate, so a certificate file never
  // names a key not yet written.
  WritePem(out.keyFile, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WritePem(out.certFile, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert.get(), EVP_sha256(), digest, &length);
  static const char kHex[] = "0123456789ABCDEF";
  // Each byte becomes two upper-case hex digits joined by colons: bytes 0x0F, 0xA0 give "0F:A0",
  // and a SHA-256 digest of 32 bytes gives 95 characters.
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out.fingerprint += ':';
    out.fingerprint += kHex[digest[i] >> 4];
    out.fingerprint += kHex[digest[i] & 15];
  }
  return out;
}
