// Both response dialogues end to end on loopback against the simulated server, checked
// against what the server says it received.
#include <gtest/gtest.h>

#include <mutex>

#include "support/ChildProcess.h"
#include "DriverRig.h"

namespace {

constexpr int kClients = 20;

// The highest info id every client has received, from the driver's own tally.
int FullyDeliveredInfos(TLoadDriver& driver) {
  const TDriverSnapshot s = driver.Snapshot();
  int full = 0;
  for (const TInfoFigures& f : s.Infos)
    if (f.Count == kClients) full = std::max(full, std::stoi(f.Id));
  return full;
}

TEST(RegistrationDialogue, InfosAreAcknowledgedAndAnsweredAsTheServerCountsThem) {
  TSimServer sim({"--info-every", "0.4"});
  TDriverRig rig(sim.Port(), kClients);
  rig.settings.Values.SendAnswer = true;
  rig.driver.Start();
  ASSERT_TRUE(rig.makeTimerArmed);

  // Info 3 at every client means infos 1 and 2 were acknowledged and answered by all: in
  // hold mode the next info only reaches a client through the registration that
  // acknowledges the previous one.
  ASSERT_TRUE(WaitUntil([&] { return FullyDeliveredInfos(rig.driver) >= 3; }, std::chrono::seconds(30)));
  const TDriverSnapshot seen = rig.driver.Snapshot();
  rig.driver.Stop();
  const TJson summary = sim.Summary();

  EXPECT_EQ(summary.at("connections").at("accepted").get<long long>(), kClients);
  EXPECT_EQ(summary.at("requests").at("malformed").get<long long>(), 0);
  EXPECT_EQ(summary.at("unknown_acks").get<long long>(), 0);
  EXPECT_EQ(summary.at("unknown_answers").get<long long>(), 0);
  for (int id = 1; id <= 2; ++id) {
    const TJson& info = summary.at("infos").at(static_cast<size_t>(id - 1));
    ASSERT_EQ(info.at("id").get<long long>(), id);
    EXPECT_EQ(info.at("delivered").get<long long>(), kClients) << "info " << id;
    EXPECT_EQ(info.at("acknowledged").get<long long>(), kClients) << "info " << id;
    EXPECT_EQ(info.at("answers").get<long long>(), kClients) << "info " << id;
  }
  // Each answer is confirmed with "OK"; every info response is counted once by each side.
  EXPECT_GE(seen.OkCount, 2u * kClients);
  EXPECT_GE(summary.at("delivered").get<long long>(), seen.InfoCount);
  EXPECT_EQ(seen.InfoCount, seen.GotCount);
  EXPECT_GT(seen.SentBytes, 0u);
  ASSERT_GE(seen.Infos.size(), 3u);
  EXPECT_EQ(seen.Infos[0].Info.rfind("Simulated info", 0), 0u) << seen.Infos[0].Info;
}

TEST(RegistrationDialogue, OkWithAnsweringOffIsCountedAndNothingMoreIsSent) {
  TSimServer sim({"--delivery", "ok-then-push"});
  TDriverRig rig(sim.Port(), 10);
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.OkCount() == 10; }));
  const TDriverSnapshot seen = rig.driver.Snapshot();
  EXPECT_EQ(seen.InfoCount, 0u);
  EXPECT_EQ(seen.SentCount, 10u);  // the registration, then only a wait before the close
  rig.driver.Stop();
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  const TJson summary = sim.Summary();
  EXPECT_EQ(summary.at("registrations").at("answered_ok").get<long long>(), 10);
  EXPECT_EQ(summary.at("requests").at("total").get<long long>(), 10);
}

TEST(LoginLinkDialogue, WalksToTheConfigurationPageWithTheSessionsCookiesAndPaths) {
  constexpr int kLoginClients = 5;
  TSimServer sim({});
  TDriverRig rig(sim.Port(), kLoginClients);
  rig.settings.Values.LoginLinkMode = true;
  rig.settings.Values.LoginLink = "/LoginLink?CID=0000000000000000003c0e0717&POWLANG=7";
  rig.driver.Start();
  TDriverState& state = rig.driver.State();
  // A client can lose its connection on the way: the graceful close asked for after the
  // link's reply takes effect at once when both form requests were written before the
  // close was queued and before their header reads were. The ramp-up would replace it; the
  // test checks the clients that are left.
  auto allAtTheRedirect = [&] {
    std::unique_lock<TClientLock> write(state.ClientLock);
    if (state.ClientList.empty()) return false;
    for (const auto& [id, rec] : state.ClientList)
      if (rec.LoginLink != TLoginLinkState::ScriptRedirect) return false;
    return true;
  };
  // A reply counted as OK is a reply to a client at the script's redirect.
  ASSERT_TRUE(WaitUntil([&] { return allAtTheRedirect() && rig.OkCount() >= rig.driver.ClientCount(); }))
      << [&] {
           std::string seen = "sent " + std::to_string(rig.Sent()) + ", ok " + std::to_string(rig.OkCount());
           std::unique_lock<TClientLock> write(state.ClientLock);
           for (const auto& [id, rec] : state.ClientList)
             seen += "; " + std::to_string(rec.UserNumber) + " state " + std::to_string(static_cast<int>(rec.LoginLink)) +
                     " " + (rec.LoginTexts ? rec.LoginTexts->CurrentPath : "<no texts>");
           return seen;
         }();
  {
    // After the last step each client waits on its connection; its path came from the
    // script and names the session of its cookie.
    std::unique_lock<TClientLock> write(state.ClientLock);
    for (const auto& [id, rec] : state.ClientList) {
      ASSERT_NE(rec.LoginTexts, nullptr) << rec.UserNumber;
      const TLoginLinkTexts& texts = *rec.LoginTexts;
      const std::string prefix = "FILTERSESSIONID=";
      const size_t info = texts.Cookie.find("; INFOSESSIONID=");
      ASSERT_EQ(texts.Cookie.rfind(prefix, 0), 0u) << texts.Cookie;
      ASSERT_NE(info, std::string::npos) << texts.Cookie;
      const std::string infoSession = texts.Cookie.substr(info + 16);
      EXPECT_FALSE(infoSession.empty());
      EXPECT_EQ(texts.ConfigToken, "kzmrdtqo" + infoSession);
      EXPECT_EQ(texts.CurrentPath, "/Config/" + infoSession + "/main.html") << rec.UserNumber;
    }
  }
  const int64_t remaining = static_cast<int64_t>(rig.driver.ClientCount());
  rig.driver.Stop();
  const TJson summary = sim.Summary();
  const TJson& requests = summary.at("requests");
  EXPECT_EQ(requests.at("login_link").get<long long>(), kLoginClients);
  EXPECT_GE(requests.at("login_form").get<long long>(), 2 * remaining);  // the form is requested twice
  EXPECT_GE(requests.at("config_script").get<long long>(), 1);
  EXPECT_GE(requests.at("config_page").get<long long>(), 1);
  EXPECT_EQ(requests.at("page").get<long long>(), 0);
  EXPECT_EQ(requests.at("malformed").get<long long>(), 0);
  EXPECT_EQ(summary.at("cookie_mismatches").get<long long>(), 0);
  EXPECT_EQ(summary.at("token_mismatches").get<long long>(), 0);
}

}  // namespace
