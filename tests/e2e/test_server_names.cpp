// Server names and IPv6 server addresses as a run meets them: a name is resolved once at
// Start and each of its addresses takes clients in turn, every client's Host header keeps the
// text as typed, and a name that does not resolve stops the start before any connect.
#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>

#include "AddressRecordingPeer.h"
#include "DriverRig.h"
#include "driver/DriverErrors.h"
#include "platform/NameResolution.h"
#include "support/Ipv6Loopback.h"

namespace {

// "both.test" stands for ::1 and 127.0.0.1, in that order, as a hosts file with both lines
// would have it; nothing else resolves. Counts how often it was asked.
std::atomic<int> gAsked{0};
platform::ResolvedHost BothLoopbacks(const std::string& name) {
  ++gAsked;
  platform::ResolvedHost r;
  if (name != "both.test") {
    r.Problem = "Name or service not known";
    return r;
  }
  platform::SocketAddress a;
  platform::ParseNumericAddress("::1", a);
  r.Addresses.push_back(a);
  platform::ParseNumericAddress("127.0.0.1", a);
  r.Addresses.push_back(a);
  return r;
}

class ServerNames : public ::testing::Test {
protected:
  void SetUp() override {
    gAsked = 0;
    previous_ = platform::ReplaceHostResolver(BothLoopbacks);
  }
  void TearDown() override { platform::ReplaceHostResolver(previous_); }
  platform::HostResolver previous_ = nullptr;
};

std::map<std::string, int> HostTexts(TDriverRig& rig) {
  std::map<std::string, int> hosts;
  std::shared_lock<TClientLock> read(rig.driver.State().ClientLock);
  for (const auto& [key, rec] : rig.driver.State().ClientList) ++hosts[*rec.Host];
  return hosts;
}

TEST_F(ServerNames, ANamesAddressesTakeClientsInTurnAndTheHostStaysTheName) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  TAddressRecordingPeer peer({"127.0.0.1", "::1"});
  TDriverRig rig(peer.Port(), 4);
  rig.settings.Values.ServerAddresses = "both.test";
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 4; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(peer.ByAddress(), (std::map<std::string, int>{{"127.0.0.1", 2}, {"::1", 2}}));
  EXPECT_EQ(HostTexts(rig), (std::map<std::string, int>{{"both.test", 4}}));
  // Replacements use the addresses of the start: the name is not asked again.
  peer.DropFirst(2);
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.ClientCount() == 2; }, std::chrono::seconds(10)));
  rig.driver.TopUp();
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 6; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(gAsked.load(), 1);
  rig.driver.Stop();
}

TEST_F(ServerNames, AnIpv6AddressConnectsAndItsHostHasBrackets) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  TAddressRecordingPeer peer({"::1"});
  TDriverRig rig(peer.Port(), 2);
  rig.settings.Values.ServerAddresses = "::1";
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 2; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(HostTexts(rig), (std::map<std::string, int>{{"[::1]", 2}}));
  EXPECT_EQ(gAsked.load(), 0) << "an address is no name to resolve";
  rig.driver.Stop();
}

TEST_F(ServerNames, ANameThatDoesNotResolveStopsTheStartBeforeAnyConnect) {
  TAddressRecordingPeer peer;
  TDriverRig rig(peer.Port(), 3);
  rig.settings.Values.ServerAddresses = "127.0.0.1,nothing.test";
  try {
    rig.driver.Start();
    ADD_FAILURE() << "started";
  } catch (const TStartRefused& e) {
    EXPECT_EQ(std::string(e.what()), "cannot resolve the server name 'nothing.test': Name or service not known");
  }
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
  EXPECT_EQ(rig.Connects(), 0u);
  EXPECT_EQ(peer.Accepted(), 0u);
}

}  // namespace
