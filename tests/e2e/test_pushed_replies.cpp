// A server that pushes a reply right behind the one asked for, so that both arrive in one
// receive: each must be read and counted as the reply it is ("OK" and an info), not the
// second taken as part of the first one's body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "DriverRig.h"

namespace {

// Accepts one connection, answers its first request with "OK" and an info in a single
// send, then records the request lines that follow. Every wait gives up after a while.
class TPushingServer {
public:
  TPushingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TPushingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string Port() const { return std::to_string(port_); }
  std::vector<std::string> RequestLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

private:
  static std::string Reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // Waits up to 100 ms for the descriptor; false when nothing came.
  static bool Ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void Serve() {
    int fd = -1;
    while (!stop_ && fd < 0)
      if (Ready(listener_)) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string in;
    bool pushed = false;
    char buf[4096];
    while (!stop_) {
      if (!Ready(fd)) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos; in.erase(0, end + 4)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(in.substr(0, in.find("\r\n")));
        }
        if (!pushed) {
          pushed = true;
          const std::string both = Reply("OK") + Reply("Info=Pushed,ID=7,NOW=06.12.2026 09:05:07\r\n");
          ::send(fd, both.data(), both.size(), MSG_NOSIGNAL);
        }
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(PushedReplies, AReplyArrivingRightBehindAnotherIsReadAndCountedOnItsOwn) {
  TPushingServer server;
  TDriverRig rig(server.Port(), 1);
  rig.settings.Values.SendAnswer = true;
  rig.driver.Start();
  // The "OK" keeps the client reading; the info behind it is answered.
  ASSERT_TRUE(WaitUntil([&] { return server.RequestLines().size() >= 2; }))
      << "ok " << rig.OkCount() << ", infos " << rig.driver.Snapshot().InfoCount;
  const TDriverSnapshot s = rig.driver.Snapshot();
  EXPECT_EQ(s.OkCount, 1u);
  EXPECT_EQ(s.InfoCount, 1u);
  ASSERT_EQ(s.Infos.size(), 1u);
  EXPECT_EQ(s.Infos[0].Id, "7");
  const std::vector<std::string> lines = server.RequestLines();
  EXPECT_EQ(lines[0].rfind("Get /ClientRegister?", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Get /saveanswerinifile?", 0), 0u) << lines[1];
  rig.driver.Stop();
  EXPECT_EQ(rig.driver.ClientCount(), 0u);
  EXPECT_TRUE(rig.driver.AllComponentsInactive());
}

}  // namespace
