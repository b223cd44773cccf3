// Clients bound to source addresses: a listening peer on loopback sees the clients' addresses
// rotate through the list, replacements go on with the rotation, and a source that is not on
// this machine loses every client as bind_failed with one sentence for the person; a client
// binds to a source of its server address's family. The destination is always loopback: a
// bind that fails never lets a packet out.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "AddressRecordingPeer.h"
#include "DriverRig.h"
#include "driver/DriverErrors.h"
#include "platform/Sockets.h"
#include "support/Ipv6Loopback.h"

namespace {

TEST(SourceAddresses, OneDestinationSeesTheClientsSpreadEvenlyOverTheSources) {
  // Each source's port range carries a third of the destination's connections: the reason
  // one destination can take more than one source address could give it.
  TAddressRecordingPeer peer;
  TDriverRig rig(peer.Port(), 6);
  rig.settings.Values.SourceAddresses = "127.0.1.1-127.0.1.3";
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 6; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(peer.ByAddress(), (std::map<std::string, int>{{"127.0.1.1", 2}, {"127.0.1.2", 2}, {"127.0.1.3", 2}}));
  EXPECT_EQ(rig.driver.Snapshot().Lost.BindFailed, 0u);
  EXPECT_TRUE(rig.notices.empty());
  rig.driver.Stop();
}

TEST(SourceAddresses, ReplacementsGoOnWithTheRotation) {
  TAddressRecordingPeer peer;
  TDriverRig rig(peer.Port(), 6);
  rig.settings.Values.SourceAddresses = "127.0.1.1,127.0.1.2,127.0.1.3,127.0.1.4";
  rig.driver.Start();  // .1 .2 .3 .4 .1 .2
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 6; }, std::chrono::seconds(10))) << peer.Accepted();
  peer.DropFirst(2);
  ASSERT_TRUE(WaitUntil([&] { return rig.driver.ClientCount() == 4; }, std::chrono::seconds(10)));
  rig.driver.TopUp();  // the two replacements take .3 and .4, not the list's start again
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 8; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(peer.ByAddress(),
            (std::map<std::string, int>{{"127.0.1.1", 2}, {"127.0.1.2", 2}, {"127.0.1.3", 2}, {"127.0.1.4", 2}}));
  rig.driver.Stop();
}

TEST(SourceAddresses, ASourceNotOnThisMachineLosesEveryClientAsBindFailedSaidOnce) {
  TAddressRecordingPeer peer;
  TDriverRig rig(peer.Port(), 6);
  // Documentation address space: never configured on a test machine.
  rig.settings.Values.SourceAddresses = "192.0.2.1";
  rig.driver.Start();
  TDriverSnapshot s = rig.driver.Snapshot();
  EXPECT_EQ(s.Lost.BindFailed, 6u);
  EXPECT_EQ(s.Lost.Total(), 6u);
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  rig.driver.TopUp();  // every replacement fails the same way, and is not said again
  EXPECT_EQ(rig.driver.Snapshot().Lost.BindFailed, 12u);
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_NE(rig.notices[0].find("192.0.2.1"), std::string::npos) << rig.notices[0];
  EXPECT_NE(rig.notices[0].find("(10049)"), std::string::npos) << rig.notices[0];
  EXPECT_NE(rig.notices[0].find("not on this machine"), std::string::npos) << rig.notices[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer.Accepted(), 0u);
  rig.driver.Stop();
  // The next run says it again: a person restarting wants to know it still fails.
  rig.driver.Start();
  EXPECT_EQ(rig.notices.size(), 2u);
  rig.driver.Stop();
}

TEST(SourceAddresses, EachClientTakesASourceOfItsServerAddresssFamily) {
  if (!testsupport::Ipv6LoopbackWorks()) GTEST_SKIP() << testsupport::kNoIpv6Loopback;
  TAddressRecordingPeer peer({"127.0.0.1", "::1"});
  TDriverRig rig(peer.Port(), 6);
  rig.settings.Values.ServerAddresses = "127.0.0.1,::1";
  // The families' sources are taken in turn on their own: the IPv4 ones are not skipped
  // over while IPv6 clients are made.
  rig.settings.Values.SourceAddresses = "127.0.1.1-127.0.1.3,::1";
  rig.driver.Start();
  ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 6; }, std::chrono::seconds(10))) << peer.Accepted();
  EXPECT_EQ(peer.ByAddress(),
            (std::map<std::string, int>{{"127.0.1.1", 1}, {"127.0.1.2", 1}, {"127.0.1.3", 1}, {"::1", 3}}));
  EXPECT_EQ(rig.driver.Snapshot().Lost.BindFailed, 0u);
  rig.driver.Stop();
}

TEST(SourceAddresses, AFamilyOfServerAddressesWithoutASourceRefusesTheStart) {
  struct Case {
    const char* servers;
    const char* sources;
    const char* words;
  };
  const Case cases[] = {
      {"127.0.0.1,::1", "127.0.1.1", "Source addresses: none is IPv6, but the server address '[::1]' is"},
      {"[::1]", "127.0.1.1", "Source addresses: none is IPv6, but the server address '[::1]' is"},
      {"::1,127.0.0.1", "::1", "Source addresses: none is IPv4, but the server address '127.0.0.1' is"},
  };
  for (const Case& c : cases) {
    TDriverRig rig("9", 1);
    rig.settings.Values.ServerAddresses = c.servers;
    rig.settings.Values.SourceAddresses = c.sources;
    try {
      rig.driver.Start();
      ADD_FAILURE() << "started: " << c.servers << " from " << c.sources;
    } catch (const TStartRefused& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.words, 0), 0u) << e.what();
    }
    EXPECT_FALSE(rig.driver.Running());
    EXPECT_TRUE(rig.driver.AllComponentsInactive());
    EXPECT_EQ(rig.Connects(), 0u);
  }
}

TEST(SourceAddresses, ABadListRefusesTheStartWithTheReason) {
  TDriverRig rig("9", 1);
  rig.settings.Values.SourceAddresses = "127.0.1.9-127.0.1.1";
  try {
    rig.driver.Start();
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("runs backwards"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(rig.driver.Running());
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
}

}  // namespace
