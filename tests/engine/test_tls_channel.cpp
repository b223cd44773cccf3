// A channel with a TLS session against a peer speaking OpenSSL over a plain blocking socket:
// the requests above the channel see plaintext whatever the records' sizes, writes leave in
// order, a graceful close says close_notify first and a peer's close_notify ends the reads.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <future>
#include <memory>

#include "ExecutorTestSupport.h"
#include "engine/DnTcpChannel.h"
#include "engine/DnThreadExecutor.h"
#include "engine/DnTlsContext.h"
#include "engine/DnTlsErrors.h"
#include "engine/DnTlsHandshake.h"
#include "engine/DnTlsSession.h"
#include "sim/SelfSignedCertificate.h"
#include "tcp_test_rig.h"

namespace {

// The peer's side: a server session on the accepted socket, driven by blocking calls.
class TTlsPeer {
public:
  TTlsPeer(const SelfSignedCertificate& certificate, int fd) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certificate.certFile.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, certificate.keyFile.c_str(), SSL_FILETYPE_PEM);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd);
  }
  ~TTlsPeer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  bool Accept() { return SSL_accept(ssl_) == 1; }
  // Each piece in its own records.
  void Send(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) ASSERT_EQ(SSL_write(ssl_, piece.data(), static_cast<int>(piece.size())), static_cast<int>(piece.size()));
  }
  std::string Receive(size_t bytes) {
    std::string out;
    char buffer[16384];
    while (out.size() < bytes) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // How the stream ended: true when the other side said close_notify before its FIN.
  bool EndsWithCloseNotify() {
    char buffer[256];
    while (SSL_read(ssl_, buffer, sizeof buffer) > 0) {
    }
    return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN;
  }
  void SayCloseNotify() { SSL_shutdown(ssl_); }

private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

class TlsChannel : public TcpEngineRig {
protected:
  void SetUp() override {
    TcpEngineRig::SetUp();
    certificate_ = MakeSelfSignedCertificate({"127.0.0.1"}, ::testing::TempDir() + "tls-channel-" + std::to_string(::getpid()));
    TDnTlsClientSettings settings;
    settings.CaFile = certificate_.certFile;
    client_ = TDnTlsContext::MakeClient(settings);
  }

  // A channel whose handshake with a fresh peer has ended well.
  TDnPtr<IDnChannel> Established(std::unique_ptr<TTlsPeer>& peer) {
    int fd = -1;
    TDnPtr<IDnChannel> channel = Connect(fd);
    peerFd_ = fd;
    peer = std::make_unique<TTlsPeer>(certificate_, fd);
    auto accepted = std::async(std::launch::async, [&] { return peer->Accept(); });
    Object(channel.get())->AttachTls(client_->NewSession("127.0.0.1"));
    std::promise<uint32_t> ended;
    DnStartTlsHandshake(channel.get(), [&](TDnThreadContext*, uint32_t error) { ended.set_value(error); });
    EXPECT_EQ(ended.get_future().get(), 0u);
    EXPECT_TRUE(accepted.get());
    return channel;
  }

  SelfSignedCertificate certificate_;
  std::shared_ptr<TDnTlsContext> client_;
  int peerFd_ = -1;
};

TEST_F(TlsChannel, AHeaderAndItsBodyArriveWholeHoweverTheRecordsCutThem) {
  std::unique_ptr<TTlsPeer> peer;
  auto channel = Established(peer);
  std::string body(100000, 'b');
  for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::string all = head + body;
  // Records of 1 byte, of a few, of exactly the largest size and across the head's end.
  peer->Send({all.substr(0, 1), all.substr(1, 20), all.substr(21, head.size() - 19), all.substr(head.size() + 2, 16384),
              all.substr(head.size() + 2 + 16384)});
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  ASSERT_TRUE(log.WaitCount(1, "header"));
  const SeenEvent seen = log.Of("header").front();
  EXPECT_EQ(seen.text, head);
  EXPECT_TRUE(seen.eol);
  EXPECT_EQ(seen.readAhead, body);
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peerFd_);
}

TEST_F(TlsChannel, WritesArriveInOrderAndAreReportedWithTheirPlaintextSize) {
  std::unique_ptr<TTlsPeer> peer;
  auto channel = Established(peer);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string piece = std::string(static_cast<size_t>(i) * 997 % 40000 + 1, static_cast<char>('A' + i % 26));
    expected += piece;
    tcp.WriteString(channel.get(), reinterpret_cast<void*>(uintptr_t(i + 1)), piece);
  }
  EXPECT_EQ(peer->Receive(expected.size()), expected);
  ASSERT_TRUE(log.WaitCount(50, "write"));
  size_t reported = 0;
  for (const SeenEvent& e : log.Of("write")) reported += e.size;
  EXPECT_EQ(reported, expected.size());
  EXPECT_GT(client_->WireSent.load(), expected.size());
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peerFd_);
}

TEST_F(TlsChannel, AGracefulCloseSaysCloseNotifyBeforeItsFin) {
  std::unique_ptr<TTlsPeer> peer;
  auto channel = Established(peer);
  tcp.Close(channel.get(), nullptr, false);
  EXPECT_TRUE(peer->EndsWithCloseNotify());
  ::close(peerFd_);  // ends the close's drain
  ASSERT_TRUE(log.WaitCount(1, "close"));
}

TEST_F(TlsChannel, APeersCloseNotifyEndsTheReadsAfterWhatCameBeforeIt) {
  std::unique_ptr<TTlsPeer> peer;
  auto channel = Established(peer);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
  peer->Send({reply});
  peer->SayCloseNotify();  // the socket stays open: the session's end alone ends the stream
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  ASSERT_TRUE(log.WaitCount(1, "header"));
  EXPECT_EQ(log.Of("header").front().readAhead, "OK");
  Object(channel.get())->TakeReadAhead(2);
  http.RequestHttpHeader(channel.get(), nullptr, 1024);
  ASSERT_TRUE(log.WaitCount(1, "clientClose"));
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
  ::close(peerFd_);
}

TEST_F(TlsChannel, AHandshakeThePeerAbandonsEndsAsClosedInTheHandshake) {
  int fd = -1;
  TDnPtr<IDnChannel> channel = Connect(fd);
  Object(channel.get())->AttachTls(client_->NewSession("127.0.0.1"));
  std::promise<uint32_t> ended;
  DnStartTlsHandshake(channel.get(), [&](TDnThreadContext*, uint32_t error) { ended.set_value(error); });
  char hello[64];
  ASSERT_GT(::recv(fd, hello, sizeof hello, 0), 0);  // the client's hello has come
  ::close(fd);
  EXPECT_EQ(ended.get_future().get(), kDnTlsClosedInHandshake);
  std::string words;
  EXPECT_EQ(client_->FirstFailure(&words), kDnTlsClosedInHandshake);
  EXPECT_EQ(words, "closed during the handshake");
  tcp.Close(channel.get(), nullptr, true);
  ASSERT_TRUE(log.WaitCount(1, "close"));
}

TEST(TlsThreads, AWorkerHandsBackOpenSslsThreadStateBeforeThePoolCountsItGone) {
  // OpenSSL keeps state for each thread that used it and frees it as the thread exits, under
  // a lock of its own. Workers are not joined: the pool counts one gone as its last step, and
  // the process may then end, OpenSSL's clean-up at exit destroying that lock while the worker
  // is still on its way out. A worker must hand its state back before it is counted gone; a
  // race checker sees it otherwise (in the child, which ends as the program would).
  // The window is short, and the checker sees the race only when a worker's exit falls into
  // it: sixteen workers, and twenty children, most runs of which show it without the hand-back.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int child = 0; child < 20; ++child)
    EXPECT_EXIT(
        {
          TDnThreadExecutor pool;
          pool.SetMaxThread(16);
          pool.SetMinThread(16);
          pool.SwitchPool(true);
          std::atomic<int> done{0};
          for (int i = 0; i < 64; ++i)
            exectest::Post(pool, [&](TDnThreadContext*) {
              unsigned char bytes[16];
              RAND_bytes(bytes, sizeof bytes);
              ++done;
            });
          while (done.load() < 64) std::this_thread::yield();
          pool.SwitchPool(false);
          OPENSSL_cleanup();
          std::exit(0);
        },
        // Nothing said on the way out: a race report would be.
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
