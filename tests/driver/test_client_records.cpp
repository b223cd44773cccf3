// Client records: creation, lookup by channel, removal, and how responses change them.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "FakeChannel.h"
#include "driver/ClientRecords.h"
#include "driver/RequestComposer.h"
#include "driver/UserIdText.h"
#include "platform/Guid.h"

namespace {

class ClientRecordsTest : public ::testing::Test {
protected:
  void SetUp() override { UseExampleEnvironment(state); }

  TDnPtr<TFakeChannel> NewClient(const std::string& address = "127.0.0.1") {
    auto channel = DnMake<TFakeChannel>(&destroyed);
    AddClient(state, channel.get(), address);
    return channel;
  }

  // What the record holds, taken under the lock, with the texts its requests carry.
  struct TSeen {
    IDnChannel* Channel = nullptr;
    std::string UserId, Host, OliList, AcList, IdList;
    std::array<uint8_t, 16> Guid{};
    TRegistrationState Registration = TRegistrationState::Registering;
    TLoginLinkState LoginLink = TLoginLinkState::Link;
    bool HasLoginTexts = false;
  };
  TSeen Record(IDnChannel* channel) {
    std::unique_lock<TClientLock> write(state.ClientLock);
    const TChannelData* rec = FindClient(state, channel);
    EXPECT_NE(rec, nullptr);
    if (!rec) return {};
    return TSeen{rec->Channel.get(), UserIdText(state.Settings.UserNameBase, rec->UserNumber),
                 rec->Host ? *rec->Host : "<none>", rec->OliList, rec->AcList, rec->IdList, rec->Guid,
                 rec->Registration, rec->LoginLink, rec->LoginTexts != nullptr};
  }

  void SetIdList(IDnChannel* channel, const std::string& list) {
    std::unique_lock<TClientLock> write(state.ClientLock);
    FindClient(state, channel)->IdList = list;
  }

  // Feeds one body; returns the status ("" when not OK) and the last info id.
  std::pair<std::string, std::string> Respond(IDnChannel* channel, const std::string& body) {
    std::string lastId = "<untouched>", address, status;
    EXPECT_TRUE(ProcessInfoResponse(state, channel, body, lastId, address, status));
    return {status, lastId};
  }

  const TInfoListData* Info(const std::string& id) {
    const auto it = state.InfoList.find(id);
    return it == state.InfoList.end() ? nullptr : &it->second;
  }

  std::atomic<int> destroyed{0};
  TDriverState state;
};

TEST_F(ClientRecordsTest, NewRecordsCarryTheRunIdentityAndNumberedUserIds) {
  auto first = NewClient("127.0.0.2");
  auto second = NewClient("127.0.0.3");
  const TSeen a = Record(first.get()), b = Record(second.get());
  EXPECT_EQ(a.UserId, "jdoe1");
  EXPECT_EQ(b.UserId, "jdoe2");
  EXPECT_EQ(a.IdList, "0");
  EXPECT_EQ(a.Host, "127.0.0.2");
  EXPECT_EQ(b.Host, "127.0.0.3");
  EXPECT_EQ(a.Registration, TRegistrationState::Registering);
  EXPECT_EQ(a.LoginLink, TLoginLinkState::Link);
  EXPECT_TRUE(a.OliList.empty() && a.AcList.empty());
  EXPECT_FALSE(a.HasLoginTexts);  // only the login-link dialogue makes them
  EXPECT_EQ(a.Channel, first.get());
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(platform::GuidText(a.Guid), guid)) << platform::GuidText(a.Guid);
  EXPECT_NE(a.Guid, b.Guid);
  // The run's computer name and domain are reported by every client.
  std::shared_lock<TClientLock> read(state.ClientLock);
  EXPECT_EQ(RegistrationPath(state, *FindClient(state, first.get())).substr(0, 53),
            "/ClientRegister?VER=3.8.6.0&UID=jdoe1&CID=PC%2D1&GUID");
  EXPECT_NE(RegistrationPath(state, *FindClient(state, second.get())).find("&Domain=CORP&OLI=&CV=&CH=&AC=&ID=0"),
            std::string::npos);
}

TEST_F(ClientRecordsTest, AChannelHasOneRecordFoundThroughAnyOfItsInterfaces) {
  auto channel = NewClient();
  AddClient(state, channel.get(), "127.0.0.9");  // already known: nothing changes
  EXPECT_EQ(state.ClientList.size(), 1u);
  EXPECT_EQ(state.ClientSequence, 1);
  EXPECT_EQ(Record(channel.get()).Host, "127.0.0.1");

  // The same object reached through its IInterface base is the same client.
  IInterface* root = static_cast<IInterface*>(static_cast<TDnObject*>(channel.get()));
  auto again = DnQuery<IDnChannel>(root);
  std::shared_lock<TClientLock> read(state.ClientLock);
  EXPECT_EQ(FindClient(state, again.get()), FindClient(state, channel.get()));
  EXPECT_NE(FindClient(state, again.get()), nullptr);
}

TEST_F(ClientRecordsTest, RecordsAddedTogetherAreNumberedInOrderAndAKnownChannelTakesNoNumber) {
  auto known = NewClient("127.0.0.1");
  std::vector<TDnPtr<TFakeChannel>> channels;
  std::vector<TNewClient> fresh;
  const std::string addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (int i = 0; i < 40; ++i) {
    channels.push_back(DnMake<TFakeChannel>(&destroyed));
    fresh.push_back(TNewClient{channels.back().get(), addresses[i % 3]});
    if (i == 20) fresh.push_back(TNewClient{known.get(), "127.0.0.9"});  // already has a record
  }
  AddClients(state, fresh);
  EXPECT_EQ(state.ClientList.size(), 41u);
  EXPECT_EQ(state.ClientSequence, 41);
  EXPECT_EQ(Record(known.get()).Host, "127.0.0.1");
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> guids;
  for (int i = 0; i < 40; ++i) {
    const TSeen rec = Record(channels[i].get());
    EXPECT_EQ(rec.UserId, "jdoe" + std::to_string(2 + i));
    EXPECT_EQ(rec.Host, "127.0.0." + std::to_string(2 + i % 3));
    const std::string text = platform::GuidText(rec.Guid);
    EXPECT_TRUE(std::regex_match(text, guid)) << text;
    guids.insert(text);
  }
  EXPECT_EQ(guids.size(), 40u) << "GUIDs drawn together must still differ";
  AddClients(state, {});
  EXPECT_EQ(state.ClientSequence, 41);
}

// A record points at its Host text instead of holding a copy. A run restarted with other
// addresses adds texts; a record still there from before must keep reading its own, and
// clients going to the same address share one text.
TEST_F(ClientRecordsTest, HostTextsAreSharedAndOutliveLaterAddressLists) {
  auto old = NewClient("old-server.example");
  std::vector<TDnPtr<TFakeChannel>> channels;
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) addresses.push_back("[::ffff:10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100) + "]");
  std::vector<TNewClient> fresh;
  for (int i = 0; i < 400; ++i) {
    channels.push_back(DnMake<TFakeChannel>(&destroyed));
    fresh.push_back(TNewClient{channels.back().get(), addresses[i % 200]});
  }
  AddClients(state, fresh);
  addresses.clear();  // the records must not depend on the caller's texts
  EXPECT_EQ(Record(old.get()).Host, "old-server.example");
  EXPECT_EQ(Record(channels[399].get()).Host, "[::ffff:10.0.1.99]");
  std::shared_lock<TClientLock> read(state.ClientLock);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(FindClient(state, channels[i].get())->Host, FindClient(state, channels[i + 200].get())->Host);
  EXPECT_NE(FindClient(state, channels[0].get())->Host, FindClient(state, channels[1].get())->Host);
}

TEST_F(ClientRecordsTest, RemovingARecordReleasesItsChannel) {
  IDnChannel* raw;
  {
    auto channel = NewClient();
    raw = channel.get();
    EXPECT_EQ(channel->RefCountValue(), 2);  // ours and the record's
  }
  EXPECT_EQ(destroyed.load(), 0);  // the record keeps it alive
  RemoveClient(state, raw);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(state.ClientList.empty());

  auto stranger = DnMake<TFakeChannel>();
  RemoveClient(state, stranger.get());  // no record: nothing happens
  std::string lastId = "keep", address = "keep", status = "keep";
  EXPECT_FALSE(ProcessInfoResponse(state, stranger.get(), "ID=1,Info=x", lastId, address, status));
  EXPECT_EQ(lastId + address + status, "keepkeepkeep");
  EXPECT_TRUE(state.InfoList.empty());
}

TEST_F(ClientRecordsTest, OfflineInfosAndChannelsOnlyMakeAnOkStatus) {
  auto channel = NewClient();
  auto [status, lastId] = Respond(channel.get(), "OffLineInfos=a,b\r\nChannels=c");
  EXPECT_EQ(status, "OK");
  EXPECT_EQ(lastId, "<untouched>");
  TSeen rec = Record(channel.get());
  EXPECT_EQ(rec.OliList, "a,b");
  EXPECT_EQ(rec.AcList, "a,b,c");  // built on the merged offline list
  EXPECT_EQ(rec.IdList, "0");

  // Repeated items pile up; the channel list is rebuilt from the offline list each time.
  Respond(channel.get(), "offlineinfos=a,b\nCHANNELS=c");
  rec = Record(channel.get());
  EXPECT_EQ(rec.OliList, "a,b,a,b");
  EXPECT_EQ(rec.AcList, "a,b,a,b,c");

  Respond(channel.get(), "OffLineInfos=5");
  EXPECT_EQ(Record(channel.get()).AcList, "a,b,a,b,5");

  EXPECT_EQ(Respond(channel.get(), " \r\n\t ").first, "OK");
  EXPECT_TRUE(state.InfoList.empty());
}

TEST_F(ClientRecordsTest, InfosAreTalliedAndAcknowledgedWithTheirTime) {
  auto channel = NewClient();
  auto [status, lastId] = Respond(channel.get(), "\r\n ID=12,Info=Alarm\r\n");
  EXPECT_EQ(status, "");
  EXPECT_EQ(lastId, "12");
  // The local time has a blank, so the item is quoted; the "0" item stays first.
  EXPECT_EQ(Record(channel.get()).IdList, "0,\"12=06.12.2026 09:05:07\"");
  const TInfoListData* info = Info("12");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Info, "Alarm");
  EXPECT_EQ(info->Count, 1u);
  EXPECT_EQ(info->FirstTick, 1000u);
  EXPECT_FALSE(info->Canceled);

  // A later arrival with the server's own time replaces the item in place.
  state.Clock.Tick = [] { return 2500u; };
  std::tie(status, lastId) = Respond(channel.get(), "ID=4,Info=Other\r\nID=12,Info=Again,\"NOW=07.12.2026 10:00:00\"");
  EXPECT_EQ(lastId, "12");
  EXPECT_EQ(Record(channel.get()).IdList, "0,\"12=07.12.2026 10:00:00\",\"4=06.12.2026 09:05:07\"");
  EXPECT_EQ(info->Info, "Again");
  EXPECT_EQ(info->Count, 2u);
  EXPECT_EQ(info->FirstTick, 1000u);
  EXPECT_EQ(info->LastTick, 2500u);
}

TEST_F(ClientRecordsTest, QuotedIdsAndTimesAreAcknowledgedAsTheyWereRead) {
  // Items with doubled quotes are undone into text of their own; the acknowledgement must
  // keep that text past the line it came from, not a view of storage the next line reuses.
  auto channel = NewClient();
  auto [status, lastId] = Respond(channel.get(),
                                  "\"ID=a\"\"b\",Info=x,\"NOW=T\"\"1\"\r\n"
                                  "\"ID=c\"\"d\",Info=y,\"NOW=T\"\"2\"\r\n"
                                  "ID=e,Info=z,NOW=T3");
  EXPECT_EQ(lastId, "e");
  EXPECT_EQ(Record(channel.get()).IdList, "0,\"a\"\"b=T\"\"1\",\"c\"\"d=T\"\"2\",e=T3");
  ASSERT_NE(Info("a\"b"), nullptr);
  ASSERT_NE(Info("c\"d"), nullptr);

  // Read back from the list on the next reply: both items are found again by their ids.
  Respond(channel.get(), "CID=\"a\"\"b\"");
  EXPECT_EQ(Record(channel.get()).IdList, "0,\"c\"\"d=T\"\"2\",e=T3");
}

TEST_F(ClientRecordsTest, CvAndChAreSentEmptyBeforeAndAfterInfos) {
  auto channel = NewClient();
  const auto path = [&] {
    std::shared_lock<TClientLock> read(state.ClientLock);
    return RegistrationPath(state, *FindClient(state, channel.get()));
  };
  EXPECT_NE(path().find("&OLI=&CV=&CH=&AC=&ID="), std::string::npos) << path();
  Respond(channel.get(), "OffLineInfos=1");
  EXPECT_NE(path().find("&OLI=1&CV=&CH=&AC=1&ID="), std::string::npos) << path();
  Respond(channel.get(), "ID=1,Info=x");
  EXPECT_NE(path().find("&OLI=1&CV=&CH=&AC=1&ID="), std::string::npos) << path();
}

TEST_F(ClientRecordsTest, DuplicateIdsInOneResponseCountTwiceAndAckOnce) {
  auto channel = NewClient();
  auto [status, lastId] =
      Respond(channel.get(), "ID=7,Info=First,NOW=T1\r\nID=7,Info=Second,NOW=T2");
  EXPECT_EQ(lastId, "7");
  EXPECT_EQ(Record(channel.get()).IdList, "0,7=T2");
  EXPECT_EQ(Info("7")->Count, 2u);
  EXPECT_EQ(Info("7")->Info, "Second");
}

TEST_F(ClientRecordsTest, CancelsResetTheCountOnceAndDropTheAcknowledgement) {
  auto channel = NewClient();
  Respond(channel.get(), "ID=3,Info=x,NOW=T\r\nID=3,Info=x,NOW=T");
  state.Clock.Tick = [] { return 9000u; };
  Respond(channel.get(), "CID=3");
  const TInfoListData* info = Info("3");
  EXPECT_TRUE(info->Canceled);
  EXPECT_EQ(info->Count, 1u);  // restarted by the first cancel notice
  EXPECT_EQ(Record(channel.get()).IdList, "0");
  Respond(channel.get(), "CID=3");
  EXPECT_EQ(info->Count, 2u);  // the second notice only counts
  EXPECT_EQ(info->LastTick, 1000u);  // cancels leave the ticks alone

  // A new arrival clears the flag and counts on.
  Respond(channel.get(), "ID=3,Info=y,NOW=U");
  EXPECT_FALSE(info->Canceled);
  EXPECT_EQ(info->Count, 3u);
  EXPECT_EQ(info->LastTick, 9000u);
}

TEST_F(ClientRecordsTest, ACancelOfAnUnknownIdCreatesNothing) {
  auto channel = NewClient();
  SetIdList(channel.get(), "0,99=T,5=U");
  auto [status, lastId] = Respond(channel.get(), "CID=99,98");
  EXPECT_EQ(status, "");  // a cancel line is not an empty response
  EXPECT_EQ(lastId, "");
  EXPECT_TRUE(state.InfoList.empty());
  EXPECT_EQ(Record(channel.get()).IdList, "0,5=U");

  // Canceled before it ever arrived: the later arrival counts from 1, not canceled.
  Respond(channel.get(), "ID=98,Info=late");
  EXPECT_EQ(Info("98")->Count, 1u);
  EXPECT_FALSE(Info("98")->Canceled);
}

TEST_F(ClientRecordsTest, ArrivalsAreNotedBeforeTheCancelsOfTheSameResponse) {
  auto channel = NewClient();
  auto [status, lastId] = Respond(channel.get(), "CID=8\r\nID=8,Info=x,NOW=T");
  EXPECT_EQ(lastId, "8");  // the last info may be one the response cancels
  EXPECT_TRUE(Info("8")->Canceled);
  EXPECT_EQ(Info("8")->Count, 1u);
  EXPECT_EQ(Record(channel.get()).IdList, "0");
}

TEST_F(ClientRecordsTest, TheZeroItemIsNeverReplacedOrRemoved) {
  auto channel = NewClient();
  Respond(channel.get(), "ID=0,Info=zero,NOW=T");
  EXPECT_EQ(Record(channel.get()).IdList, "0,0=T");
  Respond(channel.get(), "CID=0");
  EXPECT_EQ(Record(channel.get()).IdList, "0");
  Respond(channel.get(), "CID=0");
  EXPECT_EQ(Record(channel.get()).IdList, "0");
}

TEST_F(ClientRecordsTest, EveryOtherLineIsAnInfoLineEvenWithoutAnId) {
  auto channel = NewClient();
  auto [status, lastId] = Respond(channel.get(), "Info=anonymous,NOW=T\r\nOffLineInfos=1\r\nOffLineInfos=2");
  EXPECT_EQ(lastId, "");
  // Only the first OffLineInfos line is merged; the second counts as an info without id.
  EXPECT_EQ(Record(channel.get()).OliList, "1");
  // Both lines acknowledge the empty id; the second, without NOW, with the local time.
  EXPECT_EQ(Record(channel.get()).IdList, "0,\"=06.12.2026 09:05:07\"");
  ASSERT_NE(Info(""), nullptr);
  EXPECT_EQ(Info("")->Count, 2u);
  EXPECT_EQ(Info("")->Info, "");
}

TEST_F(ClientRecordsTest, LinesWithoutAnIdAreCountedApart) {
  auto channel = NewClient();
  Respond(channel.get(), "Info=anonymous\r\nID=5,Info=Named\r\n<html>junk</html>");
  EXPECT_EQ(state.UnnamedInfos, 2u);
  EXPECT_EQ(Info("5")->Count, 1u);
}

TEST_F(ClientRecordsTest, StampedArrivalsAreTimedFromTheStampAndEarlyOnesCountedApart) {
  state.Settings.StampItem = "Published";
  int64_t wall = 1'000'000'000'000'000;  // µs since the epoch: 1e12 ms
  state.Clock.Wall = [&] { return wall; };
  auto channel = NewClient();
  wall += 2'500;  // 2.5 ms after the stamp
  Respond(channel.get(), "ID=7,Info=A,NOW=T,Published=1000000000000");
  // The server's clock 7.5 ms ahead; a stamp that is no whole number is no stamp.
  Respond(channel.get(), "ID=8,Info=B,Published=1000000000010\r\nID=9,Info=C,Published=soon\r\nID=10,Info=D");
  EXPECT_EQ(state.Latency.PublishToArrival.Count(), 1u);
  EXPECT_NEAR(static_cast<double>(state.Latency.PublishToArrival.Max()), 2500, 25);
  EXPECT_EQ(state.EarlyArrivals, 1u);
  EXPECT_EQ(state.EarliestArrivalMicros, -7'500);
  EXPECT_EQ(Info("7")->PublishedMs, 1'000'000'000'000);
  ASSERT_NE(Info("7")->PublishToArrival, nullptr);
  EXPECT_EQ(Info("7")->PublishToArrival->Count(), 1u);
  EXPECT_EQ(Info("8")->EarlyArrivals, 1u);
  EXPECT_EQ(Info("8")->PublishToArrival, nullptr);
  EXPECT_EQ(Info("9")->PublishedMs, 0);
  // The stamp is the server's, not the client's: acknowledgements carry ID=NOW only.
  EXPECT_EQ(Record(channel.get()).IdList.find("1000000000000"), std::string::npos);
}

TEST_F(ClientRecordsTest, AnInfoReachesEachClientOnceAndKeepsTheClientsEstablishedAtItsFirstArrival) {
  auto first = NewClient();
  auto second = NewClient();
  auto late = NewClient();
  state.Live.Established = 2;
  // Twice in one response, again in a later one: still one client reached.
  Respond(first.get(), "ID=7,Info=A\r\nID=7,Info=A");
  Respond(first.get(), "ID=7,Info=A");
  state.Live.Established = 3;
  Respond(second.get(), "ID=7,Info=A");
  EXPECT_EQ(Info("7")->Count, 4u);
  EXPECT_EQ(Info("7")->Reached, 2u);
  EXPECT_EQ(Info("7")->EstablishedAtFirst, 2u);
  // Canceled and sent again, it is new to the client once more.
  Respond(second.get(), "CID=7");
  Respond(second.get(), "ID=7,Info=A");
  Respond(late.get(), "ID=7,Info=A");
  EXPECT_EQ(Info("7")->Reached, 4u);
}

TEST_F(ClientRecordsTest, InfoIdsAreOneIdWhateverTheirCaseAndSortedWithoutRegardToCase) {
  auto channel = NewClient();
  Respond(channel.get(), "ID=b,Info=1\r\nID=A,Info=2\r\nID=c,Info=3\r\nID=a,Info=4");
  ASSERT_EQ(state.InfoList.size(), 3u);
  std::string order;
  for (const auto& [id, info] : state.InfoList) order += id;
  EXPECT_EQ(order, "Abc");  // the first spelling stays the key
  EXPECT_EQ(Info("a")->Count, 2u);
  EXPECT_EQ(Info("A")->Info, "4");
}

// Workers answer responses for their own clients while the main thread adds and removes
// others and counts them, as the executor and the ramp-up do; ThreadSanitizer checks that
// every record access is ordered by ClientLock.
TEST_F(ClientRecordsTest, WorkersAndTheMainThreadShareTheRecords) {
  constexpr int kWorkers = 8, kResponses = 200;
  std::vector<TDnPtr<TFakeChannel>> own;
  for (int i = 0; i < kWorkers; ++i) own.push_back(NewClient());
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      IDnChannel* channel = own[w].get();
      for (int i = 0; i < kResponses; ++i) {
        std::string lastId, address, status;
        const std::string body = "OffLineInfos=" + std::to_string(w) + "\r\nID=" + std::to_string(i % 10) + ",Info=x";
        if (!ProcessInfoResponse(state, channel, body, lastId, address, status)) ++bad;
        std::unique_lock<TClientLock> write(state.ClientLock);  // as the answer rows do
        if (BuildAnswerRequest(state, channel, address, lastId).find("Cookie: " + lastId) == std::string::npos) ++bad;
        if (BuildNextRequest(state, channel, address, "").find("/ClientRegister?") == std::string::npos) ++bad;
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    auto passing = NewClient();
    {
      std::shared_lock<TClientLock> read(state.ClientLock);
      if (state.ClientList.size() != kWorkers + 1) ++bad;
    }
    RemoveClient(state, passing.get());
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(bad.load(), 0);
  std::shared_lock<TClientLock> read(state.ClientLock);
  uint32_t arrivals = 0;
  for (const auto& [id, info] : state.InfoList) arrivals += info.Count;
  EXPECT_EQ(arrivals, static_cast<uint32_t>(kWorkers * kResponses));
  EXPECT_EQ(state.InfoList.size(), 10u);
}

}  // namespace
