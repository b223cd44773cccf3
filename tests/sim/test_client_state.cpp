// Per-client state and the body that answers a registration, read back with the load
// driver's own list keeping: what a client is sent follows from what it acknowledges.
#include <gtest/gtest.h>

#include <memory>

#include "SimTestSupport.h"
#include "driver/CommaList.h"
#include "sim/ClientRegistry.h"
#include "sim/Registration.h"
#include "sim/RegistrationBody.h"

namespace {

// Every info published here carries this text as its NOW item, so the expected bodies below can be
// spelled out in full.
std::string Stamp() { return "12.12.2026 09:05:07"; }
// Shows up unchanged as the Published item of each info line in the expected bodies.
constexpr int64_t kPublished = 1797176401123;  // the wall clock the schedule is handed

class ClientState : public ::testing::Test {
protected:
  // Registers the model as it would register now: its lists go into the server's record.
  SimClient& Register(ClientModel& model) {
    // Sends the model's own registration through the server's parsing: the query is the text after
    // '?' up to the blank before "HTTP/1.1", so its length is that blank's index minus q minus 1.
    const std::string request = model.RegisterRequest();
    const size_t q = request.find('?');
    const Registration registration = ParseRegistration(request.substr(q + 1, request.find(' ', q) - q - 1));
    const std::string key = ClientRegistry::KeyOf(registration.userId, registration.guid);
    // A client not yet known starts after the schedule's last id: Find(key, 5) gives firstInfoId 6
    // in the last test, which is why infos published before the first registration are never sent.
    SimClient& client = registry.Find(key, schedule->LastId());
    // Kept so a test can check which ids this registration newly acknowledged.
    lastFresh = ClientRegistry::TakeRegistration(client, registration);
    return client;
  }
  std::string Body(const SimClient& client) { return BuildRegistrationBody(client, *schedule, config).text; }

  // Interval 1 s, cancel-after 0 (never), start 0: info n is published at second n; a test that
  // needs cancels replaces it before registering.
  std::unique_ptr<InfoSchedule> schedule = std::make_unique<InfoSchedule>(1.0, 0, 0.0);
  ClientRegistry registry;
  RegistrationBodyConfig config;
  ClientModel model;
  std::vector<std::string> lastFresh;
};

TEST_F(ClientState, AClientGetsOnlyInfosPublishedAfterItFirstRegisteredUntilItAcknowledgesThem) {
  schedule->Advance(2.0, Stamp, kPublished);  // infos 1 and 2, before the client
  // The schedule's last id is 2 here, so the client starts at info 3 and its body is empty.
  SimClient& client = Register(model);
  EXPECT_EQ(Body(client), "");
  schedule->Advance(4.0, Stamp, kPublished);  // infos 3 and 4
  const std::string body = Body(client);
  EXPECT_EQ(body,
            "\"Info=Simulated info 3\",ID=3,\"NOW=12.12.2026 09:05:07\",Published=1797176401123\r\n"
            "\"Info=Simulated info 4\",ID=4,\"NOW=12.12.2026 09:05:07\",Published=1797176401123");
  // Unacknowledged infos stay pending.
  EXPECT_EQ(Body(client), body);

  // Take reads the body as the driver does; lastId is the last info line's id, and ids gains one
  // quoted "id=NOW" item per info.
  std::string lastId;
  ASSERT_TRUE(model.Take(body, lastId));
  EXPECT_EQ(lastId, "4");
  EXPECT_EQ(model.infos["3"].Info, "Simulated info 3");
  EXPECT_EQ(model.ids, "0,\"3=12.12.2026 09:05:07\",\"4=12.12.2026 09:05:07\"");
  // Registering with those acknowledgements names 3 and 4 as fresh and leaves nothing pending.
  Register(model);
  EXPECT_EQ(lastFresh, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(Body(registry.Find(ClientRegistry::KeyOf(model.uid, model.guid), 0)), "");
}

TEST_F(ClientState, ACanceledInfoIsNamedUntilTheClientDropsItAndIsNeverSentLate) {
  // Cancels each info 1.5 s after publishing: info 1 at 1 is canceled at 2.5, info 2 at 2 at 3.5.
  schedule = std::make_unique<InfoSchedule>(1.0, 1.5, 0.0);
  SimClient& client = Register(model);
  schedule->Advance(1.0, Stamp, kPublished);
  std::string lastId;
  ASSERT_TRUE(model.Take(Body(client), lastId));
  Register(model);
  schedule->Advance(2.5, Stamp, kPublished);  // info 2 published at 2; info 1 canceled at 2.5
  ASSERT_TRUE(schedule->Find(1)->canceled);
  const std::string body = Body(client);
  // CID=1 names the canceled info because the client acknowledged it; once Take drops it from ids,
  // the next body is empty.
  EXPECT_EQ(body, "\"Info=Simulated info 2\",ID=2,\"NOW=12.12.2026 09:05:07\",Published=1797176401123\r\nCID=1");
  ASSERT_TRUE(model.Take(body, lastId));
  EXPECT_EQ(model.ids, "0,\"2=12.12.2026 09:05:07\"");
  Register(model);
  EXPECT_EQ(Body(client), "");
  // Info 3 is canceled before the client ever saw it: it is not sent.
  schedule->Advance(4.6, Stamp, kPublished);  // 3 at 3 canceled at 4.5; 4 at 4 canceled at 5.5
  EXPECT_TRUE(schedule->Find(3)->canceled);
  // CID=2: info 2, which the client holds, was canceled at 3.5 within the same step.
  EXPECT_EQ(Body(client), "\"Info=Simulated info 4\",ID=4,\"NOW=12.12.2026 09:05:07\",Published=1797176401123\r\nCID=2");
}

TEST_F(ClientState, ListsRideWithInfosOnlyAndDoNotGrowAtTheClient) {
  config.offlineInfos = {"o1", "o 2"};
  config.channels = {"c1"};
  SimClient& client = Register(model);
  EXPECT_EQ(Body(client), "") << "lists alone are nothing pending";
  schedule->Advance(1.0, Stamp, kPublished);
  std::string body = Body(client);
  EXPECT_EQ(body.substr(0, body.find("\r\n\"Info")), "OffLineInfos=o1,\"o 2\"\r\nChannels=c1");
  std::string lastId;
  ASSERT_TRUE(model.Take(body, lastId));
  EXPECT_EQ(model.oli, "o1,\"o 2\"");
  EXPECT_EQ(model.ac, "o1,\"o 2\",c1");
  Register(model);
  schedule->Advance(2.0, Stamp, kPublished);
  body = Body(client);
  EXPECT_EQ(body.find("OffLineInfos"), std::string::npos) << "the client holds them already";
  EXPECT_EQ(body.rfind("Channels=c1\r\n", 0), 0u) << "the client rebuilds its channels from every answer";
  ASSERT_TRUE(model.Take(body, lastId));
  EXPECT_EQ(model.oli, "o1,\"o 2\"");
  EXPECT_EQ(model.ac, "o1,\"o 2\",c1");
}

TEST_F(ClientState, AcknowledgementsCountOnceAndIgnoreItemsWithoutAnId) {
  SimClient client;
  Registration r;
  // "0" and "plain" carry no "=" and are ignored; the quoted and unquoted 7 count once; the quoted
  // "8=y" yields 8.
  r.acks = "0,\"7=01.01.2027 00:00:00\",7=x,plain,\"8=y\"";
  EXPECT_EQ(ClientRegistry::TakeRegistration(client, r), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(client.acked, (std::set<std::string>{"7", "8"}));
  // The whole list replaces the acknowledged set: 7 is dropped, 8 stays, and only 9 is reported as
  // fresh.
  r.acks = "0,8=y,9=z";
  EXPECT_EQ(ClientRegistry::TakeRegistration(client, r), std::vector<std::string>{"9"});
  EXPECT_EQ(client.acked, (std::set<std::string>{"8", "9"})) << "the list replaces what was acknowledged";
}

TEST_F(ClientState, AClientIsKeptWhileAConnectionIsBoundToIt) {
  const std::string key = ClientRegistry::KeyOf("u", "g");
  // The key keeps user id and guid apart, so "u" with "g" and "ug" with "" do not collide.
  EXPECT_NE(key, ClientRegistry::KeyOf("ug", ""));
  registry.Find(key, 5);
  // Bindings are counted: two attaches need two detaches before Get returns null.
  registry.Attach(key);
  registry.Attach(key);
  registry.Detach(key);
  ASSERT_NE(registry.Get(key), nullptr);
  EXPECT_EQ(registry.Get(key)->firstInfoId, 6u);
  registry.Detach(key);
  EXPECT_EQ(registry.Get(key), nullptr);
  registry.Detach(key);  // nothing left: no harm
  EXPECT_EQ(registry.Count(), 0u);
}

}  // namespace
