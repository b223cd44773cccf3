// The dialogue without sockets: holds and pushes, acknowledgement and cancel, answers, the
// login-link pages as a client cuts them, faults, and the lock under many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "LoginCutting.h"
#include "SimTestSupport.h"
#include "sim/SimCore.h"

namespace {

// The body of a plain answer: a hold that runs out, a registration with nothing pending in push
// mode, a saved answer.
const std::string kOk = "OK";

class Core : public ::testing::Test {
protected:
  // The clock reads now, so time moves only through At; the stamp is fixed so info lines stay
  // comparable.
  void Make(SimOptions o) {
    core = std::make_unique<SimCore>(
        o, output, [this] { return now.load(); }, [] { return std::string("12.12.2026 09:05:07"); }, 42);
  }
  // Each connection lives in its own heap object: RecordingOutput files bytes under the
  // connection's address, which must not move when the vector grows.
  SimConnection& Open() {
    connections.push_back(std::make_unique<SimConnection>());
    SimConnection& c = *connections.back();
    c.localAddress = "127.0.0.1";
    c.localPort = 800;
    core->Opened(c);
    return c;
  }
  // Time is set before Tick so the tick publishes, cancels and ends holds against the new time.
  void At(double t) {
    now = t;
    core->Tick();
  }
  // Re-cuts all bytes sent so far on each call, so counts are running totals.
  std::vector<ParsedResponse> Responses(SimConnection& c) { return SplitResponses(output.AllBytes(c)); }
  std::vector<std::string> Bodies(SimConnection& c) {
    std::vector<std::string> out;
    for (auto& r : Responses(c)) out.push_back(r.body);
    return out;
  }
  static std::string Get(const std::string& target, const std::string& cookie = "") {
    return "Get " + target + " HTTP/1.1\r\nHost: 127.0.0.1:800\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           "\r\n";
  }

  std::atomic<double> now{0};
  RecordingOutput output;
  std::unique_ptr<SimCore> core;
  std::vector<std::unique_ptr<SimConnection>> connections;
  ClientModel model;
};

// Hold is the default delivery: a registration with nothing pending gets no answer until info 1 is
// published at 1 s.
TEST_F(Core, HoldModeHoldsAnEmptyRegistrationUntilAnInfoAndAgainAfterTheAcknowledgement) {
  SimOptions o;
  o.infoEverySeconds = 1;
  Make(o);
  SimConnection& c = Open();
  EXPECT_TRUE(core->Request(c, model.RegisterRequest()).keepReading);
  EXPECT_TRUE(output.AllBytes(c).empty());
  At(1.0);
  ASSERT_EQ(Bodies(c).size(), 1u);
  std::string lastId;
  ASSERT_TRUE(model.Take(Bodies(c)[0], lastId));
  EXPECT_EQ(lastId, "1");
  // It acknowledges info 1, so nothing is pending and the registration is held again: two holds in
  // all.
  core->Request(c, model.RegisterRequest());
  EXPECT_EQ(Bodies(c).size(), 1u) << "acknowledged: nothing pending, held again";
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.held, 2u);
  EXPECT_EQ(n.answeredInfos, 1u);
  EXPECT_EQ(n.infos.at(1).delivered, 1u);
  EXPECT_EQ(n.infos.at(1).acknowledged, 1u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::Register)], 2u);
  EXPECT_EQ(n.clients, 1u);
}

// holdSeconds 2 answers an unanswered hold with OK at exactly 2.0; the connection then waits, and
// info 1 at 10 is pushed to it.
TEST_F(Core, AHoldThatRunsOutIsAnsweredOkAndTheNextInfoIsPushed) {
  SimOptions o;
  o.infoEverySeconds = 10;
  o.holdSeconds = 2;
  Make(o);
  SimConnection& c = Open();
  core->Request(c, model.RegisterRequest());
  At(1.9);
  EXPECT_TRUE(Bodies(c).empty());
  At(2.0);
  EXPECT_EQ(Bodies(c), std::vector<std::string>{kOk});
  At(10.0);
  ASSERT_EQ(Bodies(c).size(), 2u);
  EXPECT_NE(Bodies(c)[1].find("ID=1"), std::string::npos);
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.holdExpired, 1u);
  EXPECT_EQ(n.pushed, 1u);
}

// OK at once, then the next info is pushed on the same connection; after one push nothing more
// goes out until the client registers again.
TEST_F(Core, OkThenPushAnswersAtOnceAndPushesOncePerOk) {
  SimOptions o;
  o.infoEverySeconds = 1;
  o.delivery = DeliveryMode::OkThenPush;
  Make(o);
  SimConnection& c = Open();
  core->Request(c, model.RegisterRequest());
  EXPECT_EQ(Bodies(c), std::vector<std::string>{kOk});
  At(1.0);
  ASSERT_EQ(Bodies(c).size(), 2u);
  At(2.0);
  EXPECT_EQ(Bodies(c).size(), 2u) << "after a push the client is expected to register, not to read";
  // The client acknowledged info 1 only; info 2 is pending and answers at once.
  std::string lastId;
  model.Take(Bodies(c)[1], lastId);
  // Registering with info 1 acknowledged gets info 2 at once, without info 1.
  core->Request(c, model.RegisterRequest());
  ASSERT_EQ(Bodies(c).size(), 3u);
  EXPECT_EQ(Bodies(c)[2].find("ID=1,"), std::string::npos);
  EXPECT_NE(Bodies(c)[2].find("ID=2,"), std::string::npos);
  model.Take(Bodies(c)[2], lastId);
  // With both acknowledged the answer is OK again, and info 3 at 3 s becomes the second push.
  core->Request(c, model.RegisterRequest());
  EXPECT_EQ(Bodies(c).back(), kOk);
  At(3.0);
  EXPECT_NE(Bodies(c).back().find("ID=3,"), std::string::npos);
  EXPECT_EQ(core->Snapshot().pushed, 2u);
}

// Default options hold the registration; the page request makes the server answer that hold with
// OK first, so answers come in request order.
TEST_F(Core, ANewRequestAnswersTheHeldRegistrationFirst) {
  Make(SimOptions{});
  SimConnection& c = Open();
  core->Request(c, model.RegisterRequest());
  core->Request(c, Get("/favicon.ico"));
  const auto responses = Responses(c);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, kOk);
  EXPECT_NE(responses[1].head.find("text/html"), std::string::npos);
  At(31.0);  // the old hold's time passes: it was answered already
  EXPECT_EQ(Responses(c).size(), 2u);
  EXPECT_EQ(core->Snapshot().holdExpired, 0u);
}

TEST_F(Core, CancelReachesWaitingClientsThatHoldTheInfo) {
  SimOptions o;
  o.infoEverySeconds = 1;
  // Info 1 at 1 s is canceled 1.5 s later, at 2.5, when info 2, due at 2, also comes out.
  o.cancelAfterSeconds = 1.5;
  o.delivery = DeliveryMode::OkThenPush;
  Make(o);
  SimConnection& c = Open();
  core->Request(c, model.RegisterRequest());
  At(1.0);
  std::string lastId;
  model.Take(Bodies(c).back(), lastId);
  core->Request(c, model.RegisterRequest());
  EXPECT_EQ(Bodies(c).back(), kOk);
  At(2.5);  // info 2 published, info 1 canceled: both pushed in one answer
  const std::string body = Bodies(c).back();
  EXPECT_NE(body.find("ID=2,"), std::string::npos);
  // The cancel line goes to a client that holds the info: this one acknowledged info 1 before the
  // cancel.
  EXPECT_NE(body.find("\r\nCID=1"), std::string::npos);
  model.Take(body, lastId);
  EXPECT_EQ(model.infos["1"].Canceled, true);
  // Take marks info 1 canceled and drops it from the acknowledgement list, so the next
  // registration gets OK.
  EXPECT_EQ(model.ids.find("1="), std::string::npos);
  core->Request(c, model.RegisterRequest());
  EXPECT_EQ(Bodies(c).back(), kOk);
  EXPECT_EQ(core->Snapshot().canceled, 1u);
  EXPECT_TRUE(core->Snapshot().infos.at(1).canceled);
}

TEST_F(Core, AnswersAreCountedPerInfoId) {
  SimOptions o;
  o.infoEverySeconds = 1;
  Make(o);
  At(1.0);
  SimConnection& c = Open();
  // Two answers name info 1; id 99 has no info and the empty query names none, so both count as
  // unknown, yet all four are answered OK.
  const std::string file = UrlEncode("Skyvane\\Script\\_Infos_\\1\\Answers.ini");
  core->Request(c, Get("/saveanswerinifile?Filename=" + file + "&Section=S&S_Log=", "1"));
  core->Request(c, Get("/saveanswerinifile?Filename=" + file, "1"));
  core->Request(c, Get("/saveanswerinifile?Filename=" + UrlEncode("Skyvane\\Script\\_Infos_\\99\\Answers.ini")));
  core->Request(c, Get("/saveanswerinifile?"));
  EXPECT_EQ(Bodies(c), std::vector<std::string>(4, kOk));
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.infos.at(1).answers, 2u);
  EXPECT_EQ(n.unknownAnswers, 2u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::Answer)], 4u);
}

TEST_F(Core, AClosedConnectionGetsNothingMoreAndLetsItsClientGo) {
  SimOptions o;
  o.infoEverySeconds = 1;
  o.delivery = DeliveryMode::OkThenPush;
  Make(o);
  SimConnection& c = Open();
  // Both registrations are answered OK and wait for a push.
  core->Request(c, model.RegisterRequest());
  SimConnection& held = Open();
  ClientModel other;
  other.uid = "jdoe2";
  core->Request(held, other.RegisterRequest());
  core->Closed(c);
  core->Closed(c);  // reported twice: counted once
  // Info 1 goes only to the open connection: one push, and the closed connection's client is gone.
  At(1.0);
  EXPECT_EQ(Bodies(c).size(), 1u);
  // A closed connection takes no more requests.
  EXPECT_FALSE(core->Request(c, model.RegisterRequest()).keepReading);
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.open, 1u);
  EXPECT_EQ(n.clients, 1u);
  EXPECT_EQ(n.pushed, 1u);
}

TEST_F(Core, LoginLinkPagesLeadAClientThroughTheDialogueWithoutMismatches) {
  Make(SimOptions{});
  SimConnection& c = Open();
  // The link target begins with text before the path, as a client sends it; CutLoginLinkResponse
  // gives the form path, the cookie and the info session used below.
  core->Request(c, Get("for example: /LoginLink?CID=0000000000000000003c0e0717&POWLANG=7"));
  auto responses = Responses(c);
  ASSERT_EQ(responses.size(), 1u);
  const LoginCut cut = CutLoginLinkResponse(responses[0].head, responses[0].body, 800);
  EXPECT_EQ(cut.formPath.rfind("/Login?SideParams=", 0), 0u) << cut.formPath;
  // The client posts the form twice, then reads the first answer as the form's and the
  // second as the configuration page's.
  core->Request(c, Get(cut.formPath, cut.cookie));
  core->Request(c, Get(cut.formPath, cut.cookie));
  // The config script's URL is "/Configkzmrdtqo" plus the info session and a slash.
  core->Request(c, Get("/Configkzmrdtqo" + cut.infoSession + "/", cut.cookie));
  responses = Responses(c);
  ASSERT_EQ(responses.size(), 4u);
  // responses[2] is the second form answer, which the client takes for the configuration page: it
  // must name the same script target as the real script answer in responses[3].
  const std::string target = CutScriptTarget(responses[2].body);
  EXPECT_EQ(target, "/Config/" + cut.infoSession + "/main.html");
  EXPECT_EQ(CutScriptTarget(responses[3].body), target);
  core->Request(c, Get(target, cut.cookie));
  // A later path with the cookie is still answered, six answers in all.
  core->Request(c, Get("/anything/later", cut.cookie));
  EXPECT_EQ(Responses(c).size(), 6u);
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.cookieMismatches, 0u);
  EXPECT_EQ(n.tokenMismatches, 0u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::LoginLink)], 1u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::LoginForm)], 2u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::ConfigScript)], 1u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::ConfigPage)], 1u);
}

TEST_F(Core, CookiesAndTokensThatWereNotIssuedAreCounted) {
  Make(SimOptions{});
  SimConnection& c = Open();
  core->Request(c, Get("/LoginLink"));
  const auto first = Responses(c)[0];
  const LoginCut cut = CutLoginLinkResponse(first.head, first.body, 800);
  core->Request(c, Get(cut.formPath, "FILTERSESSIONID=x; INFOSESSIONID=" + cut.infoSession));  // cookie
  core->Request(c, Get("/Login?SideParams=wrong", cut.cookie));                                // token
  core->Request(c, Get("/Configkzmrdtqo" + cut.infoSession + "X/", cut.cookie));              // token
  core->Request(c, Get("/Config/nobody/main.html", cut.cookie));                              // token
  SimConnection& stranger = Open();  // no session was issued here
  // Neither the cookie nor the form token was issued on this connection, which adds the second
  // cookie and the fourth token mismatch.
  core->Request(stranger, Get(cut.formPath, cut.cookie));
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.cookieMismatches, 2u);
  EXPECT_EQ(n.tokenMismatches, 4u);
  EXPECT_EQ(Responses(c).size(), 5u) << "mismatches are answered all the same";
}

TEST_F(Core, UnreadableRequestsGet400AndTheConnectionCloses) {
  Make(SimOptions{});
  SimConnection& a = Open();
  // Bytes that are no request line get a 400 sent with ThenClose, and reading stops.
  EXPECT_FALSE(core->Request(a, "\x16\x03\x01 hello\r\n\r\n").keepReading);
  ASSERT_EQ(output.sent[&a].size(), 1u);
  EXPECT_EQ(output.sent[&a][0].mode, SendMode::ThenClose);
  EXPECT_EQ(output.sent[&a][0].bytes.rfind("HTTP/1.1 400 ", 0), 0u);
  SimConnection& b = Open();
  // Unreadable answers the same way, and both count as Malformed.
  core->Unreadable(b);
  ASSERT_EQ(output.sent[&b].size(), 1u);
  EXPECT_EQ(output.sent[&b][0].mode, SendMode::ThenClose);
  EXPECT_EQ(core->Snapshot().requests[static_cast<size_t>(RequestKind::Malformed)], 2u);
}

TEST_F(Core, TheBodyLengthOfARequestIsHandedBackToBeDropped) {
  Make(SimOptions{});
  SimConnection& c = Open();
  // The length is handed back so the caller drops that many bytes before reading the next request.
  EXPECT_EQ(core->Request(c, "Get /x HTTP/1.1\r\nContent-Length: 17\r\n\r\n").bodyBytes, 17);
}

// Faults begin with the second request of a connection (--fault-after 1).
class Faults : public Core {
protected:
  // The first request is answered properly, so first holds the exact bytes of a proper answer to
  // compare against.
  SimConnection& Start(FaultKind fault) {
    SimOptions o;
    o.delivery = DeliveryMode::OkThenPush;
    o.fault = fault;
    o.faultAfter = 1;
    // Five ms between dripped bytes, which is why the loops below step time by 0.005.
    o.dripMs = 5;
    Make(o);
    SimConnection& c = Open();
    EXPECT_TRUE(core->Request(c, Get("/first")).keepReading);
    EXPECT_EQ(output.sent[&c].size(), 1u);
    first = output.sent[&c][0].bytes;
    return c;
  }
  uint64_t Injected(FaultKind fault) { return core->Snapshot().faults[static_cast<size_t>(fault)]; }
  std::string first;
};

TEST_F(Faults, ResetDropsTheConnectionUnanswered) {
  SimConnection& c = Start(FaultKind::Reset);
  // Reset sends nothing, asks the output to reset once and stops reading.
  EXPECT_FALSE(core->Request(c, Get("/second")).keepReading);
  EXPECT_EQ(output.resets[&c], 1);
  EXPECT_EQ(output.sent[&c].size(), 1u);
  EXPECT_EQ(Injected(FaultKind::Reset), 1u);
}

TEST_F(Faults, StallReadsOnAndNeverAnswers) {
  SimConnection& c = Start(FaultKind::Stall);
  // A stalled request keeps the connection reading but is never answered, not even after 100 s,
  // and each one counts as an injection.
  EXPECT_TRUE(core->Request(c, model.RegisterRequest()).keepReading);
  EXPECT_TRUE(core->Request(c, Get("/third")).keepReading);
  At(100.0);
  EXPECT_EQ(output.sent[&c].size(), 1u);
  EXPECT_EQ(Injected(FaultKind::Stall), 2u);
  EXPECT_EQ(core->Snapshot().clients, 0u) << "a stalled registration is not acted on";
}

TEST_F(Faults, GarbageIsNoResponseButEndsLikeAHeader) {
  SimConnection& c = Start(FaultKind::Garbage);
  EXPECT_TRUE(core->Request(c, Get("/second")).keepReading);
  ASSERT_EQ(output.sent[&c].size(), 2u);
  const std::string& junk = output.sent[&c][1].bytes;
  // 64 junk bytes then the blank line: 68 bytes that a header reader takes as a complete head,
  // with no NUL and no status line.
  EXPECT_EQ(junk.size(), 68u);
  EXPECT_EQ(junk.find("\r\n\r\n"), 64u);
  EXPECT_EQ(junk.find('\0'), std::string::npos);
  EXPECT_NE(junk.rfind("HTTP/", 0), 0u);
}

TEST_F(Faults, ShortBodyAnnouncesMoreThanItSendsAndCloses) {
  SimConnection& c = Start(FaultKind::ShortBody);
  EXPECT_FALSE(core->Request(c, Get("/second")).keepReading);
  ASSERT_EQ(output.sent[&c].size(), 2u);
  EXPECT_EQ(output.sent[&c][1].mode, SendMode::ThenClose);
  const std::string& bytes = output.sent[&c][1].bytes;
  // The head announces 1000 bytes, fewer follow, and the close leaves the reader short.
  EXPECT_NE(bytes.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_LT(bytes.size() - (bytes.find("\r\n\r\n") + 4), 1000u);
}

TEST_F(Faults, CloseFollowsTheProperAnswer) {
  SimConnection& c = Start(FaultKind::Close);
  EXPECT_FALSE(core->Request(c, Get("/second")).keepReading);
  ASSERT_EQ(output.sent[&c].size(), 2u);
  EXPECT_EQ(output.sent[&c][0].mode, SendMode::Plain);
  EXPECT_EQ(output.sent[&c][1].mode, SendMode::ThenClose);
  // The second request gets the same bytes as the first answer, now sent with ThenClose.
  EXPECT_EQ(output.sent[&c][1].bytes, first);
}

TEST_F(Faults, DripSendsTheProperAnswerAByteAtATimeWhenThePreviousByteIsOut) {
  SimConnection& c = Start(FaultKind::Drip);
  EXPECT_TRUE(core->Request(c, Get("/second")).keepReading);
  EXPECT_EQ(output.sent[&c].size(), 1u);
  // After 1 ms the first byte goes out; no second byte follows at 0.5 s because Written has not
  // yet reported the first one sent.
  At(0.001);
  ASSERT_EQ(output.sent[&c].size(), 2u);
  At(0.5);
  EXPECT_EQ(output.sent[&c].size(), 2u) << "the byte before is not out yet";
  double t = 0.5;
  // Each round reports a write, then moves 5 ms on; five rounds beyond the answer's length leave
  // room for it to finish.
  for (size_t i = 0; i < first.size() + 5; ++i) {
    core->Written(c);
    t += 0.005;
    At(t);
  }
  std::string dripped;
  for (size_t i = 1; i < output.sent[&c].size(); ++i) {
    EXPECT_EQ(output.sent[&c][i].bytes.size(), 1u);
    EXPECT_EQ(output.sent[&c][i].mode, SendMode::Drip);
    dripped += output.sent[&c][i].bytes;
  }
  // One byte per send, in Drip mode, and together they make the proper answer.
  EXPECT_EQ(dripped, first);
}

TEST_F(Faults, EndlessHeaderNeverEnds) {
  SimConnection& c = Start(FaultKind::EndlessHeader);
  EXPECT_TRUE(core->Request(c, Get("/second")).keepReading);
  double t = 0;
  // 50 rounds of 5 ms with each write reported; the header keeps growing and never reaches a blank
  // line, giving at least 40 lines.
  for (int i = 0; i < 50; ++i) {
    t += 0.005;
    At(t);
    core->Written(c);
  }
  // The header never ends, so this request gets nothing of its own and adds no injection.
  core->Request(c, Get("/third"));  // swallowed
  std::string header;
  for (size_t i = 1; i < output.sent[&c].size(); ++i) header += output.sent[&c][i].bytes;
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(header.find("\r\n\r\n"), std::string::npos);
  EXPECT_GE(std::count(header.begin(), header.end(), '\n'), 40);
  EXPECT_EQ(Injected(FaultKind::EndlessHeader), 1u);
}

TEST(CoreUnderThreads, ManyConnectionsOnManyThreadsWhileTheTickerPublishes) {
  SimOptions o;
  // An info every 1 ms of simulated time, each canceled 10 ms later, so ticks publish and cancel
  // while the workers register.
  o.infoEverySeconds = 0.001;
  o.cancelAfterSeconds = 0.01;
  o.delivery = DeliveryMode::OkThenPush;
  std::atomic<double> now{0};
  struct LockedOutput : SimOutput {
    void Send(SimConnection&, std::string bytes, SendMode) override { bytesSent += bytes.size(); }
    void Reset(SimConnection&) override {}
    uint64_t bytesSent = 0;  // written under the core's lock only
  } output;
  SimCore core(o, output, [&] { return now.load(); });
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      // Only the ticker writes now, so reading and then storing is enough.
      now = now + 0.001;
      core.Tick();
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Each worker opens 100 connections one after another, each with its own user id, so 4 × 100 =
    // 400 connections and clients come and go.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        SimConnection c;
        core.Opened(c);
        ClientModel m;
        m.uid = "u" + std::to_string(w) + "_" + std::to_string(i);
        // Five registrations per connection: 400 × 5 = 2000 Register requests.
        for (int r = 0; r < 5; ++r) core.Request(c, m.RegisterRequest());
        // Each connection is closed before it leaves scope; with all closed, open and clients end
        // at 0.
        core.Closed(c);
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  ticker.join();
  const SimCounters n = core.Snapshot();
  EXPECT_EQ(n.accepted, 400u);
  EXPECT_EQ(n.open, 0u);
  EXPECT_EQ(n.clients, 0u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::Register)], 2000u);
}

}  // namespace
