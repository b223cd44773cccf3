// What loadwright reports when its clients speak TLS: each row is a server (the simulated one
// with TLS or without, or a small loopback server failing in one way) and a console run, and
// what the report must say. A client is established only once its handshake is done; a
// handshake that fails loses the client as tls_failed and says the cause once in words.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "support/ChildProcess.h"
#include "support/LyingServer.h"
#include "support/TestFiles.h"

namespace {

using testsupport::HttpAnswer;
using testsupport::ReadFile;
using testsupport::TLyingServer;

constexpr int kTlsClients = 20;

// Where the simulated server writes its certificate: the test's own folder.
std::string CertificateDir() { return ::testing::TempDir() + "loadwright-tls-" + std::to_string(::getpid()); }
std::string CertificateFile() { return CertificateDir() + "/sim-cert.pem"; }

enum class TServer { SimTls, SimTlsClosing, PlainAnswering, ClosingOnHello };

struct TTlsRow {
  const char* name;
  TServer server;
  std::vector<std::string> tls;  // loadwright's TLS options; {CA} stands for the server's file
  int exitCode;
  std::function<void(const TJson& report, const std::string& out)> check;
  const char* duration = "1500ms";
};

// Every client was lost to its handshake, said once with this cause, and none connected.
std::function<void(const TJson&, const std::string&)> LostToTls(const char* cause) {
  return [cause](const TJson& r, const std::string& out) {
    const TJson& c = r.at("counters");
    EXPECT_EQ(c.at("clients"), 0);
    EXPECT_EQ(c.at("connects_made"), 0);
    EXPECT_EQ(c.at("sent_count"), 0);
    EXPECT_EQ(r.at("errors").at("tls_failed"), kTlsClients);
    EXPECT_EQ(r.at("errors").at("total"), kTlsClients);
    EXPECT_EQ(r.at("latency").at("tls_handshake_ms").at("count"), 0);
    const std::string said = std::string("TLS handshake failed: ") + cause;
    const size_t at = out.find(said);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(said, at + 1), std::string::npos) << "said more than once:\n" << out;
  };
}

// Every client established over TLS and answered; the wire carried more than the texts.
void AllEstablished(const TJson& r, const std::string&) {
  const TJson& c = r.at("counters");
  EXPECT_EQ(c.at("clients"), kTlsClients);
  EXPECT_EQ(c.at("tls_handshakes"), kTlsClients);
  EXPECT_EQ(r.at("errors").at("total"), 0);
  EXPECT_EQ(c.at("first_replies"), kTlsClients);
  EXPECT_EQ(r.at("latency").at("tls_handshake_ms").at("count"), kTlsClients);
  EXPECT_GT(c.at("wire_bytes_sent").get<long long>(), c.at("sent_bytes").get<long long>());
  EXPECT_GT(c.at("wire_bytes_received").get<long long>(), c.at("ok_bytes").get<long long>());
}

// The server closes each connection after its first answer: the clients are replaced at the
// first top-up (5 s in), and resumed is how many of those handshakes took up a gone client's
// session.
std::function<void(const TJson&, const std::string&)> Replaced(bool resumed) {
  return [resumed](const TJson& r, const std::string&) {
    const TJson& c = r.at("counters");
    const long long handshakes = c.at("tls_handshakes").get<long long>();
    EXPECT_GE(handshakes, 2 * kTlsClients) << c.dump();
    EXPECT_EQ(r.at("errors").at("tls_failed"), 0);
    EXPECT_GE(r.at("errors").at("closed_by_server").get<long long>(), kTlsClients);
    if (resumed)
      EXPECT_EQ(c.at("tls_resumed").get<long long>(), handshakes - kTlsClients) << c.dump();
    else
      EXPECT_EQ(c.at("tls_resumed"), 0);
  };
}

std::vector<TTlsRow> TlsRows() {
  return {
      {"verified", TServer::SimTls, {"--tls", "--tls-ca", "{CA}"}, 0, AllEstablished},
      {"by name", TServer::SimTls, {"--tls", "--tls-ca", "{CA}", "--tls-server-name", "localhost"}, 0, AllEstablished},
      {"insecure", TServer::SimTls, {"--tls", "--tls-insecure"}, 0, AllEstablished},
      {"unknown CA", TServer::SimTls, {"--tls"}, 1, LostToTls("unknown CA")},
      {"wrong name", TServer::SimTls, {"--tls", "--tls-ca", "{CA}", "--tls-server-name", "elsewhere.example"}, 1,
       LostToTls("name mismatch")},
      {"TLS client, plain server", TServer::PlainAnswering, {"--tls", "--tls-insecure"}, 1,
       LostToTls("protocol mismatch")},
      {"server closes mid-handshake", TServer::ClosingOnHello, {"--tls", "--tls-insecure"}, 1,
       LostToTls("closed during the handshake")},
      // The server gives up on a hello that is plain HTTP: to the client, connected over TCP
      // (so the run passes), it closed unanswered.
      {"plain client, TLS server", TServer::SimTls, {}, 0,
       [](const TJson& r, const std::string&) {
         EXPECT_EQ(r.at("counters").at("clients"), 0);
         EXPECT_EQ(r.at("counters").at("ok_count"), 0);
         EXPECT_EQ(r.at("errors").at("closed_by_server"), kTlsClients);
         EXPECT_EQ(r.at("errors").at("tls_failed"), 0);
       }},
      {"replacements resume", TServer::SimTlsClosing, {"--tls", "--tls-ca", "{CA}"}, 0, Replaced(true), "6s"},
      {"replacements without resumption", TServer::SimTlsClosing, {"--tls", "--tls-ca", "{CA}", "--no-tls-resume"}, 0,
       Replaced(false), "6s"},
  };
}

TEST(TlsRuns, EachServerAndSettingIsCountedByItsCause) {
  for (const TTlsRow& row : TlsRows()) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TSimServer> sim;
    std::unique_ptr<TLyingServer> lying;
    std::string port;
    switch (row.server) {
      case TServer::SimTls:
      case TServer::SimTlsClosing: {
        std::vector<std::string> args = {"--tls", "--tls-dir", CertificateDir(), "--delivery", "ok-then-push"};
        if (row.server == TServer::SimTlsClosing) args.insert(args.end(), {"--fault", "close"});
        sim = std::make_unique<TSimServer>(args);
        port = sim->Port();
        break;
      }
      case TServer::PlainAnswering:
        lying = std::make_unique<TLyingServer>(TLyingServer::TMode::AnswerBytes,
                                               HttpAnswer("400 Bad Request", "not HTTP"));
        port = std::to_string(lying->Port());
        break;
      case TServer::ClosingOnHello:
        lying = std::make_unique<TLyingServer>(TLyingServer::TMode::CloseOnBytes);
        port = std::to_string(lying->Port());
        break;
    }
    const std::string json = ::testing::TempDir() + "loadwright-tls-" + std::to_string(::getpid()) + ".json";
    std::vector<std::string> args = {"--headless", "--server", "127.0.0.1", "--port", port,
                                     "-c", std::to_string(kTlsClients), "-d", row.duration, "--quiet", "--json", json};
    for (const std::string& option : row.tls) args.push_back(option == "{CA}" ? CertificateFile() : option);
    TChildProcess p(Loadwright(), args);
    EXPECT_EQ(p.Wait(60), row.exitCode) << p.Out() << p.Err();
    const TJson report = ParseJson(ReadFile(json));
    std::remove(json.c_str());
    row.check(report, p.Out() + p.Err());
    const TJson& settings = report.at("settings");
    EXPECT_EQ(settings.at("tls").get<bool>(), !row.tls.empty());
  }
}

// The server's certificate is made for its addresses and localhost, and it says where it is
// and what its fingerprint is, so a second command can trust it.
TEST(TlsRuns, TheServerSaysWhereItsCertificateIs) {
  TChildProcess sim(ProgramFolder() + "/vanehub-sim",
                    {"--tls", "--tls-dir", CertificateDir(), "--port", "0", "--report-every", "0", "--duration", "300ms"});
  EXPECT_EQ(sim.Wait(30), 0) << sim.Err();
  const std::string out = sim.Out();
  EXPECT_NE(out.find("TLS certificate " + CertificateFile() + " (self-signed for 127.0.0.1, localhost)"),
            std::string::npos)
      << out;
  const size_t at = out.find("SHA-256 ");
  ASSERT_NE(at, std::string::npos) << out;
  // 32 bytes in hex, colon separated.
  EXPECT_EQ(out.find_first_of(";\n", at) - (at + 8), 95u) << out;
  EXPECT_NE(ReadFile(CertificateFile()).find("BEGIN CERTIFICATE"), std::string::npos);
}

}  // namespace
