// Clients bound to source addresses: a listening peer on loopback sees the clients' addresses
// rotate through the list, replacements go on with the rotation, and a source that is not on
// this machine loses every client as bind_failed with one sentence for the person. The
// destination is always 127.0.0.1: a bind that fails never lets a packet out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "DriverRig.h"

namespace {

// Accepts every connection on 127.0.0.1, notes the peer's address and holds it without a
// reply, until told to drop some.
class TAddressRecordingPeer {
public:
  TAddressRecordingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  ~TAddressRecordingPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  std::string Port() const { return std::to_string(port_); }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.size();
  }
  // How many connections came from each address.
  std::map<std::string, int> ByAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, int> counts;
    for (const std::string& p : peers_) ++counts[p];
    return counts;
  }
  // Closes the first n connections held, so the client's driver loses them.
  void DropFirst(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n && i < held_.size(); ++i) ::close(std::exchange(held_[i], -1));
  }

private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(c);
      peers_.push_back(::inet_ntoa(peer.sin_addr));
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> held_;
  std::vector<std::string> peers_;
  std::thread thread_;
};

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
