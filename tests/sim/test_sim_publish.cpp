// Publishing through the endpoint and the publish time every info line carries, driven
// without sockets: what each publish request is answered, where an info published there
// goes and how it is counted, and IDs that must not collide with the schedule's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "SimTestSupport.h"
#include "driver/CommaList.h"
#include "sim/InfoSchedule.h"
#include "sim/SimCore.h"
#include "sim/SimCounters.h"

namespace {

class Publish : public ::testing::Test {
protected:
  void Make(SimOptions o) {
    core = std::make_unique<SimCore>(
        o, output, [this] { return now.load(); }, [] { return std::string("12.12.2026 09:05:07"); }, 42);
  }
  SimConnection& Open() {
    connections.push_back(std::make_unique<SimConnection>());
    SimConnection& c = *connections.back();
    c.localAddress = "127.0.0.1";
    c.localPort = 800;
    core->Opened(c);
    return c;
  }
  void At(double t) {
    now = t;
    core->Tick();
  }
  // A POST with its body as the transport hands it over: following the head, with whatever
  // came after it.
  SimCore::RequestResult Post(SimConnection& c, const std::string& target, const std::string& body,
                              const std::string& after = "") {
    const std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:800\r\nContent-Type: text/plain\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return core->Request(c, head, body + after);
  }
  std::vector<ParsedResponse> Responses(SimConnection& c) { return SplitResponses(output.AllBytes(c)); }
  // The info lines of every response on c (a CID line or lists are not among them).
  std::vector<std::string> InfoLines(SimConnection& c) {
    std::vector<std::string> out;
    for (const ParsedResponse& r : Responses(c))
      for (const std::string& line : SplitLines(r.body))
        if (line.find("ID=") != std::string::npos && line.rfind("CID=", 0) != 0) out.push_back(line);
    return out;
  }

  std::atomic<double> now{0};
  RecordingOutput output;
  std::unique_ptr<SimCore> core;
  std::vector<std::unique_ptr<SimConnection>> connections;
};

// The value of the item named name (e.g. "Published=") in an info line; empty when absent.
std::string ItemValue(const std::string& line, const std::string& name) {
  for (const std::string& item : ParseCommaList(line))
    if (item.rfind(name, 0) == 0) return item.substr(name.size());
  return "";
}

int64_t StampOf(const std::string& line) {
  const TTextList items = ParseCommaList(line);
  EXPECT_EQ(items.size(), 4u) << line;
  EXPECT_EQ(items.back().rfind("Published=", 0), 0u) << "the stamp is the last item: " << line;
  const std::string digits = ItemValue(line, "Published=");
  EXPECT_FALSE(digits.empty()) << line;
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
  return digits.empty() ? -1 : std::stoll(digits);
}

TEST_F(Publish, EachRequestIsAnsweredByWhatItsBodyAsks) {
  Make(SimOptions{});
  SimConnection& publisher = Open();
  struct Case {
    std::string target, body;
    std::string status;  // the status line
    std::string reply;   // the body, when it matters
  };
  const Case cases[] = {
      {"/publish", "Server down for maintenance\r\n", "HTTP/1.1 200 OK", "ID=1\r\n"},
      {"/publish", "\"Info=Disk full\",ID=disk-7", "HTTP/1.1 200 OK", "ID=disk-7\r\n"},
      {"/publish", "\"Info=Disk full again\",ID=disk-7", "HTTP/1.1 409 Conflict", ""},
      {"/publish", "Info=Taken,ID=1", "HTTP/1.1 409 Conflict", ""},
      {"/publish", "", "HTTP/1.1 400 Bad Request", ""},
      {"/publish", " \r\n", "HTTP/1.1 400 Bad Request", ""},
      {"/publish", "Info=Alarm,ID=a=b", "HTTP/1.1 400 Bad Request", ""},
      {"/publish", std::string(65537, 'x'), "HTTP/1.1 413 Payload Too Large", ""},
      {"/publish", std::string(65536, 'x'), "HTTP/1.1 200 OK", "ID=2\r\n"},  // the bound itself
      {"/publish?Info=ignored", "Gate 4 closed", "HTTP/1.1 200 OK", "ID=3\r\n"},
      {"/PUBLISH", "Gate 5 closed", "HTTP/1.1 200 OK", "ID=4\r\n"},
      {"/publish/x", "Gate 6 closed", "HTTP/1.1 404 Not Found", ""},
      {"/ClientRegister", "Gate 6 closed", "HTTP/1.1 404 Not Found", ""},
  };
  size_t answered = 0;
  for (const Case& c : cases) {
    // Each on the same connection with the next request right behind its body: the body is
    // read, the announced length handed back to be dropped, and the connection goes on.
    const SimCore::RequestResult result = Post(publisher, c.target, c.body, "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(result.keepReading) << c.target << ' ' << c.status;
    EXPECT_EQ(result.bodyBytes, static_cast<int64_t>(c.body.size()));
    const auto responses = Responses(publisher);
    ASSERT_EQ(responses.size(), ++answered) << c.target << ' ' << c.status;
    const ParsedResponse& r = responses.back();
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), c.status) << c.target << " with " << c.body.substr(0, 40);
    EXPECT_NE(r.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << r.head;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.target;
    }
  }
  // A GET of the path is no publish.
  core->Request(publisher, "GET /publish?Info=x HTTP/1.1\r\n\r\n");
  EXPECT_NE(Responses(publisher).back().body.find("<title>Page</title>"), std::string::npos);

  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.published, 5u);
  EXPECT_EQ(n.publishedViaEndpoint, 5u);
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::Publish)], std::size(cases));
  EXPECT_EQ(n.requests[static_cast<size_t>(RequestKind::Page)], 1u);
}

TEST_F(Publish, ABodyBeyondTheReadersBoundIsRefusedAsTooLargeAndTheConnectionCloses) {
  Make(SimOptions{});
  // The reader gave up waiting for 20 MiB: there is only the head, and no way past the body.
  SimConnection& big = Open();
  core->Unreadable(big, "POST /publish HTTP/1.1\r\nContent-Length: 20971520\r\n\r\n");
  ASSERT_EQ(output.sent[&big].size(), 1u);
  EXPECT_EQ(output.sent[&big][0].bytes.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
  EXPECT_EQ(output.sent[&big][0].mode, SendMode::ThenClose);
  // Any other head given up on stays a bad request.
  SimConnection& get = Open();
  core->Unreadable(get, "GET /x HTTP/1.1\r\nContent-Length: 20971520\r\n\r\n");
  EXPECT_EQ(output.sent[&get][0].bytes.rfind("HTTP/1.1 400 ", 0), 0u);
  EXPECT_EQ(core->Snapshot().published, 0u);
}

TEST_F(Publish, EveryInfoLineEndsWithItsPublishMomentOnTheWallClock) {
  SimOptions o;
  o.infoEverySeconds = 1;
  o.delivery = DeliveryMode::OkThenPush;
  Make(o);
  SimConnection& client = Open();
  ClientModel model;
  core->Request(client, model.RegisterRequest());

  const int64_t beforeTick = EpochMilliseconds();
  At(1.0);
  const int64_t afterTick = EpochMilliseconds();
  ASSERT_EQ(InfoLines(client).size(), 1u);
  const std::string scheduled = InfoLines(client)[0];
  // What came before the stamp is the line as it always was.
  EXPECT_EQ(scheduled.rfind("\"Info=Simulated info 1\",ID=1,\"NOW=12.12.2026 09:05:07\",Published=", 0), 0u)
      << scheduled;
  const int64_t stamp = StampOf(scheduled);
  EXPECT_GE(stamp, beforeTick);
  EXPECT_LE(stamp, afterTick);

  std::string lastId;
  ASSERT_TRUE(model.Take(Responses(client).back().body, lastId));
  core->Request(client, model.RegisterRequest());  // acknowledged: "OK", then pushed again
  SimConnection& publisher = Open();
  const int64_t beforePost = EpochMilliseconds();
  Post(publisher, "/publish", "\"Info=Gate 4 closed\",ID=g4");
  const int64_t afterPost = EpochMilliseconds();
  ASSERT_EQ(InfoLines(client).size(), 2u);
  const std::string published = InfoLines(client)[1];
  EXPECT_EQ(published.rfind("\"Info=Gate 4 closed\",ID=g4,\"NOW=12.12.2026 09:05:07\",Published=", 0), 0u)
      << published;
  const int64_t postStamp = StampOf(published);
  EXPECT_GE(postStamp, beforePost);
  EXPECT_LE(postStamp, afterPost);

  // The same instant is in the summary; a line sent again carries the same stamp.
  const auto summary = nlohmann::json::parse(SummaryJson(core->Snapshot(), 2));
  ASSERT_EQ(summary.at("infos").size(), 2u);
  EXPECT_EQ(summary["infos"][0]["published_epoch_ms"].get<int64_t>(), stamp);
  EXPECT_EQ(summary["infos"][1]["published_epoch_ms"].get<int64_t>(), postStamp);
  SimConnection& again = Open();
  ClientModel late = model;
  late.ids = "0";  // as if it had lost its list: info 1 is pending for it again
  core->Request(again, late.RegisterRequest());
  ASSERT_FALSE(InfoLines(again).empty());
  EXPECT_EQ(StampOf(InfoLines(again)[0]), stamp);
}

TEST_F(Publish, AnInfoPublishedThereReachesHeldAndPushedClientsAndIsCounted) {
  SimOptions o;
  o.delivery = DeliveryMode::Hold;
  o.holdSeconds = 2;
  Make(o);
  ClientModel pushedModel, heldModel, lateModel;
  pushedModel.uid = "pushed";
  heldModel.uid = "held";
  lateModel.uid = "late";
  SimConnection& pushed = Open();
  SimConnection& held = Open();
  core->Request(pushed, pushedModel.RegisterRequest());
  At(1.5);
  core->Request(held, heldModel.RegisterRequest());
  At(2.2);  // the first hold ran out: "OK", the next info is pushed
  ASSERT_EQ(Responses(pushed).size(), 1u);
  EXPECT_EQ(Responses(pushed)[0].body, "OK");
  EXPECT_TRUE(Responses(held).empty());

  SimConnection& publisher = Open();
  Post(publisher, "/publish", "\"Info=Gate 4 closed\",ID=g4");
  ASSERT_EQ(Responses(publisher).size(), 1u);
  EXPECT_EQ(Responses(publisher)[0].body, "ID=g4\r\n");
  for (auto [connection, model] : {std::pair{&pushed, &pushedModel}, std::pair{&held, &heldModel}}) {
    std::string lastId;
    ASSERT_TRUE(model->Take(Responses(*connection).back().body, lastId)) << model->uid;
    EXPECT_EQ(lastId, "g4") << model->uid;
    EXPECT_EQ(model->infos["g4"].Info, "Gate 4 closed") << model->uid;
  }
  // Meant for the clients registered when it was published, as a scheduled info is.
  SimConnection& late = Open();
  core->Request(late, lateModel.RegisterRequest());
  EXPECT_TRUE(Responses(late).empty()) << "held: nothing pending";
  // Acknowledged like any info.
  core->Request(held, heldModel.RegisterRequest());

  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.published, 1u);
  EXPECT_EQ(n.publishedViaEndpoint, 1u);
  EXPECT_EQ(n.pushed, 1u);
  EXPECT_EQ(n.answeredInfos, 1u);
  EXPECT_EQ(n.infos.at(1).delivered, 2u);
  EXPECT_EQ(n.infos.at(1).acknowledged, 1u);
  EXPECT_EQ(n.unknownAcks, 0u);
  const auto summary = nlohmann::json::parse(SummaryJson(n, 3));
  EXPECT_EQ(summary["published"], 1);
  EXPECT_EQ(summary["published_via_endpoint"], 1);
  ASSERT_EQ(summary["infos"].size(), 1u);
  EXPECT_EQ(summary["infos"][0]["id"], "g4") << "an ID that is no number stays a text";
  EXPECT_EQ(summary["infos"][0]["delivered"], 2);
}

TEST_F(Publish, ScheduledInfosStepOverIdsThePublisherTook) {
  SimOptions o;
  o.infoEverySeconds = 1;
  o.delivery = DeliveryMode::OkThenPush;
  Make(o);
  SimConnection& client = Open();
  ClientModel model;
  core->Request(client, model.RegisterRequest());
  now = 0.5;
  SimConnection& publisher = Open();
  Post(publisher, "/publish", "Info=First,ID=1");
  Post(publisher, "/publish", "Second");  // the server's next number: 2
  At(1.0);                                // the schedule's first info: 3
  std::vector<std::string> bodies;
  for (const ParsedResponse& r : Responses(publisher)) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"ID=1\r\n", "ID=2\r\n"}));

  // The client, acknowledging what it gets, sees each ID once, whichever road it came by.
  std::vector<std::string> ids;
  std::string lastId;
  for (size_t seen = 0; seen < Responses(client).size(); ++seen) {
    const std::string body = Responses(client)[seen].body;
    if (body == "OK") continue;
    for (const std::string& line : SplitLines(body))
      if (const std::string id = ItemValue(line, "ID="); !id.empty()) ids.push_back(id);
    ASSERT_TRUE(model.Take(body, lastId));
    core->Request(client, model.RegisterRequest());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(model.infos["3"].Info, "Simulated info 3");
  const SimCounters n = core->Snapshot();
  EXPECT_EQ(n.published, 3u);
  EXPECT_EQ(n.publishedViaEndpoint, 2u);
  EXPECT_EQ(n.TotalAcknowledged(), 3u);
  EXPECT_EQ(n.unknownAcks, 0u);
}

}  // namespace
