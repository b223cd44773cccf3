// The response dialogue against recorded sends and waits: what each reply is counted as,
// which request follows it, and whether the connection is kept.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "FakeChannel.h"
#include "driver/ClientRecords.h"
#include "driver/ResponseDialogue.h"

namespace {

// Nothing is sent anywhere: each Send and Wait is appended in call order with its channel, so a
// test can check exactly what followed each reply.
struct TRecordingTransport : IClientTransport {
  struct TAct {
    IDnChannel* channel;
    // An empty text marks a wait; a real request is never empty, because it always ends with its
    // head's blank line.
    std::string sent;  // empty for a wait
  };
  void Send(IDnChannel* channel, std::string text) override { acts.push_back({channel, std::move(text)}); }
  void Wait(IDnChannel* channel) override { acts.push_back({channel, std::string()}); }
  std::vector<TAct> acts;
};

// The request line of a sent request.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Only whole header lines match, with CRLF on both sides, so the request line never matches, and
// "Cookie: " finds only a Cookie line with nothing after it.
bool HasLine(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// The head announces two bytes; byte counters add this head's size to the size of the body
// actually passed in.
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";

class ResponseDialogueTest : public ::testing::Test {
protected:
  void SetUp() override { UseExampleEnvironment(state); }

  TDnPtr<TFakeChannel> NewClient() {
    auto channel = DnMake<TFakeChannel>();
    AddClient(state, channel.get(), "127.0.0.1");
    return channel;
  }

  // Each call builds a fresh context over the shared state, counters and transport.
  // arrivedAgoMicros says how long before handling the response arrived, and 0 means just now. The
  // result is true when the connection is kept and false when the caller is to close it.
  bool Respond(IDnChannel* channel, const std::string& body, const std::string& header = kHeader,
               uint64_t arrivedAgoMicros = 0) {
    TDialogueContext ctx{state, counters, transport, arrivedAgoMicros};
    return HandleResponse(ctx, channel, header, body, header);
  }

  // The lock covers only the lookup; the reference is used afterwards, which works here only
  // because no other thread touches the state in these tests.
  TChannelData& Rec(IDnChannel* channel) {
    std::unique_lock<TClientLock> write(state.ClientLock);
    return *FindClient(state, channel);
  }

  TDriverState state;
  TDriverCounters counters;
  TRecordingTransport transport;
};

TEST_F(ResponseDialogueTest, OkWithoutAnswersIsCountedWaitedForAndClosed) {
  auto ch = NewClient();
  // A plain "OK" with no answers pending counts as OK, adds head + 2 bytes, records one wait, and
  // returns false so the caller closes gracefully.
  EXPECT_FALSE(Respond(ch.get(), "OK"));
  EXPECT_EQ(counters.OkCount, 1u);
  EXPECT_EQ(counters.OkBytes, kHeader.size() + 2);
  EXPECT_EQ(counters.InfoCount + counters.GotCount, 0u);
  ASSERT_EQ(transport.acts.size(), 1u);
  EXPECT_EQ(transport.acts[0].sent, "");  // a wait, then the caller's graceful close
}

TEST_F(ResponseDialogueTest, BodyOfBlanksIsAnInfoReplyWithNothingInItSoTheClientWaits) {
  auto ch = NewClient();
  // Blank lines hold no info, yet the reply counts as info and as got with all 6 body bytes, and
  // the client waits on a kept connection.
  EXPECT_TRUE(Respond(ch.get(), " \r\n \r\n"));
  EXPECT_EQ(counters.InfoCount, 1u);
  EXPECT_EQ(counters.GotCount, 1u);
  EXPECT_EQ(counters.GotBytes, kHeader.size() + 6);
  EXPECT_EQ(counters.InfoBytes, counters.GotBytes);
  EXPECT_EQ(counters.OkCount, 0u);
  ASSERT_EQ(transport.acts.size(), 1u);
  EXPECT_EQ(transport.acts[0].sent, "");
}

TEST_F(ResponseDialogueTest, OfflineInfosAreWaitedOnAndEchoedWithTheNextRegistration) {
  auto ch = NewClient();
  // Offline infos bring only a wait; their ids show up as OLI=5 in the registration that the next
  // info reply triggers, next to that reply's 7=x.
  EXPECT_TRUE(Respond(ch.get(), "OffLineInfos=5"));
  ASSERT_EQ(transport.acts.size(), 1u);
  EXPECT_EQ(transport.acts[0].sent, "");
  EXPECT_TRUE(Respond(ch.get(), "Info=Alarm,ID=7,NOW=x"));
  ASSERT_EQ(transport.acts.size(), 2u);
  const std::string& request = transport.acts[1].sent;
  EXPECT_NE(RequestLine(request).find("&OLI=5&"), std::string::npos) << request;
  EXPECT_NE(RequestLine(request).find("&ID=0%2C7%3Dx HTTP/1.1"), std::string::npos) << request;
  EXPECT_FALSE(HasLine(request, "Cookie: "));
}

TEST_F(ResponseDialogueTest, InfosWithAnswersOnSendOneAnswerThenRegisterAgainOnItsOk) {
  state.Settings.SendAnswer = true;
  auto ch = NewClient();
  // With answers on, two infos in one reply produce a single answer request whose Cookie carries
  // the last id, 42; the record moves to AnswerSent.
  EXPECT_TRUE(Respond(ch.get(), "Info=A,ID=41\r\nInfo=B,ID=42"));
  ASSERT_EQ(transport.acts.size(), 1u);
  const std::string& answer = transport.acts[0].sent;
  EXPECT_EQ(RequestLine(answer).rfind("Get /saveanswerinifile?Filename=", 0), 0u) << answer;
  EXPECT_TRUE(HasLine(answer, "Cookie: 42")) << answer;
  EXPECT_TRUE(HasLine(answer, "Host: 127.0.0.1:800"));
  EXPECT_EQ(Rec(ch.get()).Registration, TRegistrationState::AnswerSent);

  // The answer's "OK" starts a new registration and sets the record back to Registering.
  EXPECT_TRUE(Respond(ch.get(), "OK"));
  ASSERT_EQ(transport.acts.size(), 2u);
  EXPECT_EQ(RequestLine(transport.acts[1].sent).rfind("Get /ClientRegister?VER=3.8.6.0&UID=jdoe1&", 0), 0u);
  EXPECT_EQ(Rec(ch.get()).Registration, TRegistrationState::Registering);

  // An "OK" to a plain registration: the client keeps polling on the same connection.
  EXPECT_TRUE(Respond(ch.get(), "OK"));
  ASSERT_EQ(transport.acts.size(), 3u);
  EXPECT_EQ(transport.acts[2].sent, "");
  EXPECT_EQ(counters.OkCount, 2u);
  EXPECT_EQ(counters.InfoCount, 1u);
}

TEST_F(ResponseDialogueTest, InfosWithAnswersOffAreAcknowledgedByRegisteringAgain) {
  auto ch = NewClient();
  // With answers off, every id of the reply is acknowledged in one registration as id=NOW, in
  // order: 0,41=t1,42=t2.
  EXPECT_TRUE(Respond(ch.get(), "Info=A,ID=41,NOW=t1\r\nInfo=B,ID=42,NOW=t2"));
  ASSERT_EQ(transport.acts.size(), 1u);
  EXPECT_NE(RequestLine(transport.acts[0].sent).find("&ID=0%2C41%3Dt1%2C42%3Dt2 HTTP/1.1"), std::string::npos)
      << transport.acts[0].sent;
  EXPECT_EQ(Rec(ch.get()).Registration, TRegistrationState::Registering);
}

TEST_F(ResponseDialogueTest, ReplyForAClientWithoutRecordIsCountedAndClosedUnlessItIsAnAwaitedOk) {
  auto gone = DnMake<TFakeChannel>();
  // Without a record, the info is still counted, but nothing is sent or awaited and the connection
  // is closed.
  EXPECT_FALSE(Respond(gone.get(), "Info=A,ID=1"));
  EXPECT_TRUE(transport.acts.empty());
  EXPECT_EQ(counters.InfoCount, 1u);

  state.Settings.SendAnswer = true;
  // With answers on, an "OK" for a channel without a record is taken as an awaited answer reply:
  // it is counted, a wait is recorded, and the connection is kept.
  EXPECT_TRUE(Respond(gone.get(), "OK"));
  ASSERT_EQ(transport.acts.size(), 1u);
  EXPECT_EQ(transport.acts[0].sent, "");
  EXPECT_EQ(counters.OkCount, 1u);
}

TEST_F(ResponseDialogueTest, FirstRepliesCountEachClientOnceWithTheTickOfTheLatest) {
  uint32_t tick = 1000;
  state.Clock.Tick = [&tick] { return tick; };
  auto a = NewClient();
  auto b = NewClient();
  auto gone = DnMake<TFakeChannel>();
  // a's first reply, at tick 1000, is counted; its second, at 1500, changes nothing, and the
  // channel without a record is never counted. b's first reply at 2500 moves LastFirstReplyTick
  // forward.
  Respond(a.get(), "Info=A,ID=1");
  tick = 1500;
  Respond(a.get(), "OK");              // a's second reply
  Respond(gone.get(), "Info=A,ID=1");  // no record, no client to count
  EXPECT_EQ(counters.FirstReplyCount, 1u);
  EXPECT_EQ(counters.LastFirstReplyTick, 1000u);
  tick = 2500;
  Respond(b.get(), "OK");
  EXPECT_EQ(counters.FirstReplyCount, 2u);
  EXPECT_EQ(counters.LastFirstReplyTick, 2500u);
}

TEST_F(ResponseDialogueTest, OnlyAnswersAreTimedAsPromptRepliesAndFirstRepliesFromTheConnect) {
  uint64_t micros = 1'000'000;
  state.Clock.Micros = [&micros] { return micros; };
  state.Settings.SendAnswer = true;
  auto ch = NewClient();
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    FindClient(state, ch.get())->ConnectedMicros = 900'000;
  }
  // The first reply is timed from ConnectedMicros: 1,000,000 − 900,000 = 100,000 µs. A
  // registration's reply gets no Reply sample.
  Respond(ch.get(), "OK");  // a registration's reply: perhaps held by the server, not timed
  EXPECT_EQ(state.Latency.FirstReply.Count(), 1u);
  EXPECT_EQ(state.Latency.FirstReply.Max(), 100'000u);
  EXPECT_EQ(state.Latency.Reply.Count(), 0u);
  micros = 2'000'000;
  Respond(ch.get(), "Info=A,ID=41");  // answered: the answer's send is stamped
  EXPECT_EQ(state.Latency.DeliverySpread.Count(), 1u);
  micros = 2'004'000;
  // Only the answer's round trip is a Reply sample: from its send at 2,000,000 to this "OK" at
  // 2,004,000, which is 4,000 µs.
  Respond(ch.get(), "OK");  // the answer's "OK"
  ASSERT_EQ(state.Latency.Reply.Count(), 1u);
  EXPECT_EQ(state.Latency.Reply.Max(), 4'000u);
  micros = 2'010'000;
  Respond(ch.get(), "OK");  // the next registration's: not timed, and no second first reply
  EXPECT_EQ(state.Latency.Reply.Count(), 1u);
  EXPECT_EQ(state.Latency.FirstReply.Count(), 1u);
}

// A handler that ran long after its response came in times the response from its arrival:
// the arrival spread, the info's ticks and the first reply all leave out the wait for a worker.
TEST_F(ResponseDialogueTest, RepliesAreTimedFromTheirArrivalNotFromTheirHandler) {
  uint64_t micros = 1'000'000;
  uint32_t tick = 1000;
  state.Clock.Micros = [&micros] { return micros; };
  state.Clock.Tick = [&tick] { return tick; };
  auto a = NewClient();
  auto b = NewClient();
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    FindClient(state, a.get())->ConnectedMicros = 900'000;
  }
  micros = 1'500'000;
  tick = 1500;
  // a is timed at 1,500,000 − 300,000 = 1,200,000 µs, so its first reply is 300,000 µs after the
  // connect. Its tick is 1500 minus the same 300 ms, which is 1200. b's arrival at 1,500,000 is
  // the info's last, which makes the spread 300,000 µs.
  Respond(a.get(), "Info=A,ID=7", kHeader, 300'000);  // arrived at 1.2 s, handled at 1.5 s
  Respond(b.get(), "Info=A,ID=7");                      // arrived and handled at 1.5 s
  EXPECT_EQ(state.Latency.FirstReply.Max(), 300'000u);  // 0.9 s -> 1.2 s
  EXPECT_EQ(state.Latency.DeliverySpread.Max(), 300'000u);
  const TInfoListData& info = state.InfoList.at("7");
  EXPECT_EQ(info.FirstMicros, 1'200'000u);
  EXPECT_EQ(info.FirstTick, 1200u);
  EXPECT_EQ(info.LastTick, 1500u);
}

class LoginLinkDialogueTest : public ResponseDialogueTest {
protected:
  // Every test of this fixture starts in login-link mode with a short link, on top of the example
  // environment.
  void SetUp() override {
    ResponseDialogueTest::SetUp();
    state.Settings.LoginLinkMode = true;
    state.Settings.LoginLink = "/LoginLink?CID=abc";
  }
};

TEST_F(LoginLinkDialogueTest, WalksLinkFormConfigurationAndRedirectWithTheSessionCookies) {
  auto ch = NewClient();
  const std::string linkHeader =
      "HTTP/1.1 200 OK\r\nSet-Cookie: FILTERSESSIONID=f1; path=/\r\nSet-Cookie: INFOSESSIONID=i9,x=y\r\n"
      "Content-Length: 64\r\n\r\n";
  const std::string form = "<form action=\"http://127.0.0.1:800/Login\"> <input value=\"tok123\">";
  // The link reply yields the form's action path, with SideParams taken from the input's value and
  // cookie values cut at ';' or ','. The same request is sent twice, and the handler returns
  // false.
  EXPECT_FALSE(Respond(ch.get(), form, linkHeader));
  ASSERT_EQ(transport.acts.size(), 2u);
  EXPECT_EQ(transport.acts[0].sent, transport.acts[1].sent);  // the same request twice
  EXPECT_EQ(RequestLine(transport.acts[0].sent), "Get /Login?SideParams=tok123 HTTP/1.1");
  EXPECT_TRUE(HasLine(transport.acts[0].sent, "Cookie: FILTERSESSIONID=f1; INFOSESSIONID=i9"));
  EXPECT_EQ(Rec(ch.get()).LoginLink, TLoginLinkState::FormAction);

  // Whatever the form step's reply holds, the next request is a fixed Config path.
  EXPECT_FALSE(Respond(ch.get(), "<html>whatever</html>"));
  ASSERT_EQ(transport.acts.size(), 3u);
  EXPECT_EQ(RequestLine(transport.acts[2].sent), "Get /Configkzmrdtqoi9/ HTTP/1.1");

  // The script's href, minus its scheme, host and port, becomes the next path, sent with the same
  // session cookies.
  EXPECT_FALSE(Respond(ch.get(), "<script> window.location.href=\"http://127.0.0.1:800/Config/x/y\"; </script>"));
  ASSERT_EQ(transport.acts.size(), 4u);
  EXPECT_EQ(RequestLine(transport.acts[3].sent), "Get /Config/x/y HTTP/1.1");
  EXPECT_TRUE(HasLine(transport.acts[3].sent, "Cookie: FILTERSESSIONID=f1; INFOSESSIONID=i9"));
  EXPECT_EQ(Rec(ch.get()).LoginLink, TLoginLinkState::ScriptRedirect);
  EXPECT_EQ(counters.OkCount, 0u);

  // After the redirect step, any reply ends the walk: a wait, the only OK count, and a single
  // first reply for the whole dialogue.
  EXPECT_FALSE(Respond(ch.get(), "anything"));
  ASSERT_EQ(transport.acts.size(), 5u);
  EXPECT_EQ(transport.acts[4].sent, "");
  EXPECT_EQ(counters.OkCount, 1u);
  EXPECT_EQ(counters.InfoCount, 4u);  // every reply of this dialogue counts as info
  EXPECT_EQ(counters.GotCount, 4u);
  EXPECT_EQ(counters.FirstReplyCount, 1u);
}

TEST_F(LoginLinkDialogueTest, MissingCookiesAndFormStillSendPathsBuiltFromEmptyValues) {
  auto ch = NewClient();
  // Without Set-Cookie lines or a form, the path and cookie values are built from empty strings
  // and are still sent twice.
  EXPECT_FALSE(Respond(ch.get(), "no form here"));
  ASSERT_EQ(transport.acts.size(), 2u);
  EXPECT_EQ(RequestLine(transport.acts[0].sent), "Get ?SideParams= HTTP/1.1");
  EXPECT_TRUE(HasLine(transport.acts[0].sent, "Cookie: FILTERSESSIONID=; INFOSESSIONID="));
}

TEST_F(LoginLinkDialogueTest, ActionWithoutThePortIsCutAtTheLengthOfThePortMarker) {
  auto ch = NewClient();
  // ":800" is four characters, so the path starts at the fourth character of the action.
  EXPECT_FALSE(Respond(ch.get(), "action=\"abc/Entry\">"));
  EXPECT_EQ(RequestLine(transport.acts[0].sent), "Get /Entry?SideParams= HTTP/1.1");
}

TEST_F(LoginLinkDialogueTest, ReplyForAClientWithoutRecordIsCountedAndClosed) {
  auto gone = DnMake<TFakeChannel>();
  // In login-link mode too, a reply for a channel without a record is only counted as info, with
  // no send or wait.
  EXPECT_FALSE(Respond(gone.get(), "x"));
  EXPECT_TRUE(transport.acts.empty());
  EXPECT_EQ(counters.InfoCount, 1u);
}

}  // namespace
