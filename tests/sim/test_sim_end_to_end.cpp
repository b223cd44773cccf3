// The built program driven over loopback with plain sockets: registration with and without
// pending infos, acknowledgement, cancel, an answer, the login-link pages, pushes, two
// faults, and the summary it prints when it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "LoginCutting.h"
#include "SimProcess.h"
#include "SimTestSupport.h"
#include "driver/CommaList.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ids of the info lines of a body, and the ids its CID line names.
struct BodyIds {
  std::set<std::string> infos;
  std::set<std::string> canceled;
};

BodyIds IdsOf(const std::string& body) {
  BodyIds out;
  for (const std::string& line : SplitLines(body)) {
    if (line.rfind("CID=", 0) == 0) {
      for (const std::string& id : ParseCommaList(line.substr(4))) out.canceled.insert(id);
      continue;
    }
    for (const std::string& item : ParseCommaList(line))
      if (item.rfind("ID=", 0) == 0) out.infos.insert(item.substr(3));
  }
  return out;
}

std::string Get(const std::string& target, uint16_t port, const std::string& cookie = "") {
  return "Get " + target + " HTTP/1.1\r\nAccept: Accept: */*\r\nUser-Agent: Brannock Vanelink\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

TEST(SimEndToEnd, RegistrationHoldsAcknowledgesCancelsAndCountsAnAnswer) {
  SimProcess sim({"--port", "0", "--duration", "60", "--report-every", "0", "--info-every", "0.5",
                  "--cancel-after", "6", "--delivery", "hold", "--hold", "30"});
  ASSERT_NE(sim.Port(), 0) << sim.Output();
  PlainClient client("127.0.0.1", sim.Port());
  ASSERT_TRUE(client.Connected());
  ClientModel model;

  // Nothing is pending at first: the registration is held until the first info.
  client.Send(model.RegisterRequest());
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete) << reply.head;
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  const std::set<std::string> first = IdsOf(reply.body).infos;
  ASSERT_FALSE(first.empty()) << reply.body;

  // Not acknowledged: the same infos are pending and come again, at once.
  client.Send(model.RegisterRequest());
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  for (const std::string& id : first) EXPECT_TRUE(IdsOf(reply.body).infos.count(id)) << id << " in " << reply.body;

  // Acknowledge everything received, as a client does, until a cancel names an id we hold.
  std::set<std::string> acknowledged;
  bool cancelSeen = false;
  std::string lastId;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!cancelSeen && Clock::now() < deadline) {
    const BodyIds ids = IdsOf(reply.body);
    for (const std::string& id : ids.infos) EXPECT_FALSE(acknowledged.count(id)) << "acknowledged " << id << " came again";
    for (const std::string& id : ids.canceled) cancelSeen |= acknowledged.count(id) > 0;
    ASSERT_TRUE(model.Take(reply.body, lastId));
    acknowledged.insert(ids.infos.begin(), ids.infos.end());
    for (const std::string& id : ids.canceled) acknowledged.erase(id);
    client.Send(model.RegisterRequest());
    reply = client.Read(15);
    ASSERT_TRUE(reply.complete);
  }
  EXPECT_TRUE(cancelSeen);

  // An answer for the last info, on a second connection.
  PlainClient answering("127.0.0.1", sim.Port());
  answering.Send(Get("/saveanswerinifile?Filename=" + UrlEncode("Skyvane\\Script\\_Infos_\\" + lastId + "\\Answers.ini") +
                         "&Section=S&S_Log=",
                     sim.Port(), lastId));
  reply = answering.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.body, "OK");

  sim.Interrupt();
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Ending();
  const std::string summary = sim.Summary();
  ASSERT_FALSE(summary.empty()) << sim.Output();
  EXPECT_EQ(SummaryNumber(summary, "accepted"), 2);
  EXPECT_GE(SummaryNumber(summary, "held"), 1);
  EXPECT_GE(SummaryNumber(summary, "acknowledged"), static_cast<int64_t>(first.size()));
  EXPECT_GE(SummaryNumber(summary, "canceled"), 1);
  EXPECT_EQ(SummaryNumber(summary, "answers"), 1);
  EXPECT_EQ(SummaryNumber(summary, "unknown_answers"), 0);
  EXPECT_EQ(SummaryNumber(summary, "unknown_acks"), 0);
}

TEST(SimEndToEnd, LoginLinkPagesOnASecondAddressWithTheIssuedCookies) {
  SimProcess sim({"--address", "127.0.0.1,127.0.0.2", "--port", "0", "--duration", "60", "--report-every", "0"});
  ASSERT_NE(sim.Port(), 0) << sim.Output();
  PlainClient client("127.0.0.2", sim.Port());
  ASSERT_TRUE(client.Connected());
  client.Send(Get("/LoginLink?CID=0000000000000000003c0e0717&POWLANG=7", sim.Port()));
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("action=\"http://127.0.0.2:" + std::to_string(sim.Port()) + "/Login\""), std::string::npos)
      << reply.body;
  const LoginCut cut = CutLoginLinkResponse(reply.head, reply.body, sim.Port());
  // Form posted twice, then the configuration path, then the script's target: one
  // connection, kept alive throughout.
  client.Send(Get(cut.formPath, sim.Port(), cut.cookie) + Get(cut.formPath, sim.Port(), cut.cookie));
  ASSERT_TRUE(client.Read().complete);
  ASSERT_TRUE(client.Read().complete);
  client.Send(Get("/Configkzmrdtqo" + cut.infoSession + "/", sim.Port(), cut.cookie));
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  const std::string target = CutScriptTarget(reply.body);
  EXPECT_EQ(target, "/Config/" + cut.infoSession + "/main.html");
  client.Send(Get(target, sim.Port(), cut.cookie));
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // A stale cookie is answered but counted.
  client.Send(Get(target, sim.Port(), "FILTERSESSIONID=old; INFOSESSIONID=" + cut.infoSession));
  ASSERT_TRUE(client.Read().complete);

  sim.Interrupt();
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Ending();
  const std::string summary = sim.Summary();
  EXPECT_EQ(SummaryNumber(summary, "login_link"), 1);
  EXPECT_EQ(SummaryNumber(summary, "login_form"), 2);
  EXPECT_EQ(SummaryNumber(summary, "config_script"), 1);
  EXPECT_EQ(SummaryNumber(summary, "config_page"), 2);
  EXPECT_EQ(SummaryNumber(summary, "cookie_mismatches"), 1);
  EXPECT_EQ(SummaryNumber(summary, "token_mismatches"), 0);
  EXPECT_EQ(SummaryNumber(summary, "accepted"), 1);
}

TEST(SimEndToEnd, OkThenPushDeliversOnTheSameConnectionAndTheRunEndsByItself) {
  SimProcess sim({"--port", "0", "--duration", "3", "--report-every", "0.5", "--info-every", "0.3", "--delivery",
                  "ok-then-push"});
  ASSERT_NE(sim.Port(), 0) << sim.Output();
  PlainClient client("127.0.0.1", sim.Port());
  ClientModel model;
  client.Send(model.RegisterRequest());
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.body, "OK");
  reply = client.Read();  // pushed, unasked
  ASSERT_TRUE(reply.complete);
  EXPECT_FALSE(IdsOf(reply.body).infos.empty()) << reply.body;
  // No interrupt: --duration ends the run.
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Ending();
  const std::string out = sim.Output();
  EXPECT_NE(out.find("\nreport t="), std::string::npos) << out;
  EXPECT_EQ(SummaryNumber(sim.Summary(), "pushed"), 1);
  EXPECT_EQ(SummaryNumber(sim.Summary(), "answered_ok"), 1);
}

TEST(SimEndToEnd, ResetFaultDropsTheConnectionAfterTheAnsweredRequests) {
  SimProcess sim({"--port", "0", "--duration", "60", "--report-every", "0", "--fault", "reset", "--fault-after", "1"});
  ASSERT_NE(sim.Port(), 0) << sim.Output();
  PlainClient client("127.0.0.1", sim.Port());
  client.Send(Get("/first", sim.Port()));
  ASSERT_TRUE(client.Read().complete);
  client.Send(Get("/second", sim.Port()));
  int error = 0;
  const std::string rest = client.ReadUntilClosed(error);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(error, ECONNRESET);
  sim.Interrupt();
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Ending();
  EXPECT_EQ(SummaryNumber(sim.Summary(), "reset"), 1);
}

TEST(SimEndToEnd, ShortBodyFaultClosesBeforeTheAnnouncedBody) {
  SimProcess sim({"--port", "0", "--duration", "60", "--report-every", "0", "--fault", "short-body"});
  ASSERT_NE(sim.Port(), 0) << sim.Output();
  PlainClient client("127.0.0.1", sim.Port());
  ClientModel model;
  client.Send(model.RegisterRequest());
  int error = 0;
  const std::string bytes = client.ReadUntilClosed(error);
  EXPECT_EQ(error, 0);
  const size_t end = bytes.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_LT(bytes.size() - end - 4, 1000u);
  sim.Interrupt();
  ASSERT_EQ(sim.WaitExit(), 0) << sim.Ending();
  EXPECT_EQ(SummaryNumber(sim.Summary(), "short-body"), 1);
}

TEST(SimEndToEnd, ABadValueIsRefusedWithExitCodeTwo) {
  SimProcess sim({"--port", "70000"});
  EXPECT_EQ(sim.Port(), 0);
  EXPECT_EQ(sim.WaitExit(), 2) << sim.Ending();
}

}  // namespace
