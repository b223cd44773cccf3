// The built program driven over loopback with plain sockets: registration with and without
// pending infos, acknowledgement, cancel, an answer, the login-link pages, pushes, an info
// published through the endpoint, two faults, and the summary it prints when it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "LoginCutting.h"
#include "PlainClient.h"
#include "SimTestSupport.h"
#include "driver/CommaList.h"
#include "sim/InfoSchedule.h"
#include "support/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ids of the info lines of a body, and the ids its CID line names.
struct BodyIds {
  // Holds what follows "ID=" for each comma item that starts with it, from every line that is not
  // a CID line; being a set, an id repeated within one body counts once.
  std::set<std::string> infos;
  // Every item of the comma list after "CID=", kept whole; duplicates collapse here too.
  std::set<std::string> canceled;
};

// Sorts each line of the body by how it starts. A line that starts with "CID=" adds its comma
// items to canceled and nothing else. Any other line adds to infos the ids of its items that start
// with "ID=". For example, the line "Info=x",ID=7 followed by the line CID=5,6 gives infos {7} and
// canceled {5,6}.
BodyIds IdsOf(const std::string& body) {
  BodyIds out;
  for (const std::string& line : SplitLines(body)) {
    // rfind with start position 0 can only match at index 0, so this is a prefix test; substr(4)
    // drops the four characters of "CID=".
    if (line.rfind("CID=", 0) == 0) {
      for (const std::string& id : ParseCommaList(line.substr(4))) out.canceled.insert(id);
      continue;
    }
    // Items without the "ID=" prefix, such as the quoted info text, are skipped; substr(3) keeps
    // what follows "ID=".
    for (const std::string& item : ParseCommaList(line))
      if (item.rfind("ID=", 0) == 0) out.infos.insert(item.substr(3));
  }
  return out;
}

// Builds one complete request head, ending in the blank line, so several can be joined into a
// single Send. The Cookie header appears only when a cookie is given, and Host carries the port
// passed in.
std::string Get(const std::string& target, uint16_t port, const std::string& cookie = "") {
  return "Get " + target + " HTTP/1.1\r\nAccept: Accept: */*\r\nUser-Agent: Brannock Vanelink\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// Runs one client through a held registration, the same registration sent again without
// acknowledgement, acknowledge rounds until a cancel, and an answer on a second connection, then
// checks the counts in the summary.
TEST(SimEndToEnd, RegistrationHoldsAcknowledgesCancelsAndCountsAnAnswer) {
  TSimServer sim({"--duration", "60", "--info-every", "0.5",
                  "--cancel-after", "2", "--delivery", "hold", "--hold", "30"});
  PlainClient client("127.0.0.1", sim.PortNumber());
  ASSERT_TRUE(client.Connected());
  ClientModel model;

  // Nothing is pending at first: the registration is held until the first info.
  client.Send(model.RegisterRequest());
  // In hold delivery nothing is pending yet, so this reply arrives only once the server has an
  // info to send.
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete) << reply.head;
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // Kept so the next reply can be checked to carry each of these ids again.
  const std::set<std::string> first = IdsOf(reply.body).infos;
  ASSERT_FALSE(first.empty()) << reply.body;

  // Not acknowledged: the same infos are pending and come again, at once.
  client.Send(model.RegisterRequest());
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  // Only presence is checked, because the resent body may also hold infos published in the
  // meantime.
  for (const std::string& id : first) EXPECT_TRUE(IdsOf(reply.body).infos.count(id)) << id << " in " << reply.body;

  // Acknowledge everything received, as a client does, until a cancel names an id we hold.
  std::set<std::string> acknowledged;
  bool cancelSeen = false;
  std::string lastId;
  // A thirty-second cap: if no cancel arrives, the loop ends and cancelSeen fails the test rather
  // than the test hanging.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!cancelSeen && Clock::now() < deadline) {
    const BodyIds ids = IdsOf(reply.body);
    // Each reply is checked before the set is updated from it, so an id reappearing after its
    // acknowledgement is caught in the round it reappears.
    for (const std::string& id : ids.infos) EXPECT_FALSE(acknowledged.count(id)) << "acknowledged " << id << " came again";
    // Only a cancel of an id this client has acknowledged counts; a cancel for an id it never held
    // does not end the loop.
    for (const std::string& id : ids.canceled) cancelSeen |= acknowledged.count(id) > 0;
    // The model must accept the body; Take also fills lastId, which the answer below uses both in
    // its path and as its cookie.
    ASSERT_TRUE(model.Take(reply.body, lastId));
    acknowledged.insert(ids.infos.begin(), ids.infos.end());
    for (const std::string& id : ids.canceled) acknowledged.erase(id);
    client.Send(model.RegisterRequest());
    reply = client.Read(15);
    ASSERT_TRUE(reply.complete);
  }
  EXPECT_TRUE(cancelSeen);

  // An answer for the last info, on a second connection.
  PlainClient answering("127.0.0.1", sim.PortNumber());
  // The file path contains backslashes, so it is URL-encoded into the query string; the same
  // lastId is passed as the cookie.
  answering.Send(Get("/saveanswerinifile?Filename=" + UrlEncode("Skyvane\\Script\\_Infos_\\" + lastId + "\\Answers.ini") +
                         "&Section=S&S_Log=",
                     sim.PortNumber(), lastId));
  reply = answering.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.body, "OK");

  const TJson summary = sim.Summary();  // raises when the server ended badly
  // Exactly two connections: the registering client and the answering one.
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 2);
  EXPECT_GE(summary.at("registrations").at("held").get<long long>(), 1);
  // Every id of the first reply went through the loop's acknowledgement, so the count is at least
  // their number.
  EXPECT_GE(summary.at("acknowledged").get<long long>(), static_cast<long long>(first.size()));
  EXPECT_GE(summary.at("canceled").get<long long>(), 1);
  EXPECT_EQ(summary.at("answers").get<long long>(), 1);
  EXPECT_EQ(summary.at("unknown_answers").get<long long>(), 0);
  EXPECT_EQ(summary.at("unknown_acks").get<long long>(), 0);
}

// Listens on two loopback addresses; the client reaches the second one, and the login form must
// point back at that address rather than the first.
TEST(SimEndToEnd, LoginLinkPagesOnASecondAddressWithTheIssuedCookies) {
  TSimServer sim({"--address", "127.0.0.1,127.0.0.2", "--duration", "60"});
  PlainClient client("127.0.0.2", sim.PortNumber());
  ASSERT_TRUE(client.Connected());
  client.Send(Get("/LoginLink?CID=0000000000000000003c0e0717&POWLANG=7", sim.PortNumber()));
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("action=\"http://127.0.0.2:" + std::to_string(sim.PortNumber()) + "/Login\""), std::string::npos)
      << reply.body;
  // Takes the issued cookie, the form path and the info session out of the reply; every later
  // request here reuses them.
  const LoginCut cut = CutLoginLinkResponse(reply.head, reply.body, sim.PortNumber());
  // Form posted twice, then the configuration path, then the script's target: one
  // connection, kept alive throughout.
  client.Send(Get(cut.formPath, sim.PortNumber(), cut.cookie) + Get(cut.formPath, sim.PortNumber(), cut.cookie));
  ASSERT_TRUE(client.Read().complete);
  ASSERT_TRUE(client.Read().complete);
  // The config script page names where to go next; the test expects that target to be built from
  // the same info session.
  client.Send(Get("/Configkzmrdtqo" + cut.infoSession + "/", sim.PortNumber(), cut.cookie));
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  const std::string target = CutScriptTarget(reply.body);
  EXPECT_EQ(target, "/Config/" + cut.infoSession + "/main.html");
  client.Send(Get(target, sim.PortNumber(), cut.cookie));
  reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // A stale cookie is answered but counted.
  client.Send(Get(target, sim.PortNumber(), "FILTERSESSIONID=old; INFOSESSIONID=" + cut.infoSession));
  ASSERT_TRUE(client.Read().complete);

  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("requests").at("login_link").get<long long>(), 1);
  EXPECT_EQ(summary.at("requests").at("login_form").get<long long>(), 2);
  EXPECT_EQ(summary.at("requests").at("config_script").get<long long>(), 1);
  // Two config_page requests: one with the issued cookie and one with the stale cookie.
  EXPECT_EQ(summary.at("requests").at("config_page").get<long long>(), 2);
  EXPECT_EQ(summary.at("cookie_mismatches").get<long long>(), 1);
  EXPECT_EQ(summary.at("token_mismatches").get<long long>(), 0);
  // A single accepted connection shows keep-alive held through all six requests.
  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), 1);
}

// With ok-then-push, the registration is answered OK at once, and the info body follows on the
// same connection without another request.
TEST(SimEndToEnd, OkThenPushDeliversOnTheSameConnectionAndTheRunEndsByItself) {
  TSimServer sim({"--duration", "3", "--report-every", "0.5", "--info-every", "0.3", "--delivery",
                  "ok-then-push"});
  PlainClient client("127.0.0.1", sim.PortNumber());
  ClientModel model;
  client.Send(model.RegisterRequest());
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.body, "OK");
  reply = client.Read();  // pushed, unasked
  ASSERT_TRUE(reply.complete);
  EXPECT_FALSE(IdsOf(reply.body).infos.empty()) << reply.body;
  // No interrupt: --duration ends the run.
  const TJson summary = sim.SummaryAtItsEnd();
  const std::string& out = sim.Process().Out();
  // Searching for a newline followed by "report t=" finds a report line that is not the first line
  // of output.
  EXPECT_NE(out.find("\nreport t="), std::string::npos) << out;
  EXPECT_EQ(summary.at("registrations").at("pushed").get<long long>(), 1);
  EXPECT_EQ(summary.at("registrations").at("answered_ok").get<long long>(), 1);
}

TEST(SimEndToEnd, APublishedInfoIsPushedWithItsWallClockStampAndTheBodyIsReadWhereverItIsCut) {
  TSimServer sim({"--duration", "60", "--delivery", "ok-then-push"});
  PlainClient client("127.0.0.1", sim.PortNumber());
  ClientModel model;
  client.Send(model.RegisterRequest());
  HttpReply reply = client.Read();
  ASSERT_TRUE(reply.complete);
  ASSERT_EQ(reply.body, "OK");  // registered: the next info is meant for it and pushed

  // The body comes in two sends, the second with the next request right behind it.
  PlainClient publisher("127.0.0.1", sim.PortNumber());
  // The quoted item keeps "Gate 4 closed" as one item; the publisher's reply echoes only the ID
  // line.
  const std::string body = "\"Info=Gate 4 closed\",ID=g4\r\n";
  const std::string head = "POST /publish HTTP/1.1\r\nHost: 127.0.0.1:" + sim.Port() +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Taken before publishing, so the Published stamp, in epoch milliseconds, must fall between this
  // value and the time the push is read.
  const int64_t before = EpochMilliseconds();
  // The first send stops seven bytes into the body, inside the quoted text, so the server has to
  // wait for the remaining Content-Length bytes.
  publisher.Send(head + body.substr(0, 7));
  // The rest of the body arrives together with the next request; the server must take exactly
  // Content-Length bytes as the body and start the next request at the following byte.
  publisher.Send(body.substr(7) + Get("/after", sim.PortNumber()));
  reply = publisher.Read();
  ASSERT_TRUE(reply.complete) << reply.head;
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.head;
  EXPECT_NE(reply.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << reply.head;
  EXPECT_EQ(reply.body, "ID=g4\r\n");
  reply = publisher.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("<title>Page</title>"), std::string::npos)
      << "the request after the body is read from its first byte: " << reply.body;

  reply = client.Read();
  const int64_t after = EpochMilliseconds();
  ASSERT_TRUE(reply.complete);
  const TTextList items = ParseCommaList(reply.body);
  // Four items: the text, the id, an unchecked third item, and the Published stamp last.
  ASSERT_EQ(items.size(), 4u) << reply.body;
  EXPECT_EQ(items[0], "Info=Gate 4 closed");
  EXPECT_EQ(items[1], "ID=g4");
  ASSERT_EQ(items[3].rfind("Published=", 0), 0u) << reply.body;
  // substr(10) drops the ten characters of "Published=".
  const int64_t stamp = std::stoll(items[3].substr(10));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // Too large: refused, and the connection goes on after the body it did not read.
  publisher.Send("POST /publish HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x') +
                 Get("/after", sim.PortNumber()));
  reply = publisher.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 413 ", 0), 0u) << reply.head;
  reply = publisher.Read();
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("<title>Page</title>"), std::string::npos) << reply.body;

  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("published").get<long long>(), 1);
  EXPECT_EQ(summary.at("published_via_endpoint").get<long long>(), 1);
  // Two publish requests are counted, the accepted one and the refused one, while published stays
  // at 1.
  EXPECT_EQ(summary.at("requests").at("publish").get<long long>(), 2);
  EXPECT_EQ(summary.at("registrations").at("pushed").get<long long>(), 1);
  ASSERT_EQ(summary.at("infos").size(), 1u);
  EXPECT_EQ(summary.at("infos")[0].at("id"), "g4");
  // The summary must hold the same stamp that the pushed item carried.
  EXPECT_EQ(summary.at("infos")[0].at("published_epoch_ms").get<int64_t>(), stamp);
  EXPECT_EQ(summary.at("infos")[0].at("delivered").get<long long>(), 1);
}

// With --fault-after 1, the first request is answered; the connection is reset at the second, so
// no bytes arrive and the read reports ECONNRESET.
TEST(SimEndToEnd, ResetFaultDropsTheConnectionAfterTheAnsweredRequests) {
  TSimServer sim({"--duration", "60", "--fault", "reset", "--fault-after", "1"});
  PlainClient client("127.0.0.1", sim.PortNumber());
  client.Send(Get("/first", sim.PortNumber()));
  ASSERT_TRUE(client.Read().complete);
  client.Send(Get("/second", sim.PortNumber()));
  int error = 0;
  const std::string rest = client.ReadUntilClosed(error);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_EQ(sim.Summary().at("faults").at("reset").get<long long>(), 1);
}

// The reply head announces a 1000-byte body, then the server closes normally, with error 0, before
// sending that many bytes.
TEST(SimEndToEnd, ShortBodyFaultClosesBeforeTheAnnouncedBody) {
  TSimServer sim({"--duration", "60", "--fault", "short-body"});
  PlainClient client("127.0.0.1", sim.PortNumber());
  ClientModel model;
  client.Send(model.RegisterRequest());
  int error = 0;
  const std::string bytes = client.ReadUntilClosed(error);
  EXPECT_EQ(error, 0);
  const size_t end = bytes.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Content-Length: 1000\r\n"), std::string::npos);
  // The bytes after the blank line, that is size minus the head's end minus four, must be fewer
  // than the announced 1000.
  EXPECT_LT(bytes.size() - end - 4, 1000u);
  EXPECT_EQ(sim.Summary().at("faults").at("short-body").get<long long>(), 1);
}

// 70000 is outside the 16-bit port range, so the program prints no first line and exits with code
// 2.
TEST(SimEndToEnd, ABadValueIsRefusedWithExitCodeTwo) {
  TChildProcess sim(ProgramFolder() + "/vanehub-sim", {"--port", "70000"});
  EXPECT_EQ(sim.FirstLine(), "");
  EXPECT_EQ(sim.Wait(20), 2) << sim.Ending();
}

}  // namespace
