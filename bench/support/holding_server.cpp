/*
 * Accepts connections and holds them open without answering, in a forked child, so the client ends
 * are the only descriptors the benchmark's own process uses. The constructor binds and listens,
 * then forks. The child runs Serve on the inherited listener until it is signalled or orphaned,
 * and the parent drops its own copy of the listener. ThreadCpuSeconds sums this process's CPU time
 * for threads of a given name, read from /proc.
 */
#include "holding_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {
[[noreturn]] void Serve(int listenFd) {
  // Raising the soft descriptor limit to the hard one lets the child hold as many connections as
  // the system allows.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const int ep = ::epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listenFd;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
  epoll_event events[512];
  char buf[4096];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 512, 1000);
    if (getppid() == 1) _exit(0);  // the benchmark is gone
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listenFd) {
        for (;;) {
          const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
          if (c < 0) break;
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLRDHUP;
          cev.data.fd = c;
          // A connection that epoll cannot watch is closed at once rather than left open
          // unwatched.
          if (::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev) != 0) ::close(c);
        }
        continue;
      }
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      // Received bytes are discarded; a read of 0 or an error closes the connection, which is how
      // a client's close frees it here.
      if (got <= 0) ::close(fd);
    }
  }
}
}  // namespace

HoldingServer::HoldingServer(uint32_t networkOrderAddress) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = networkOrderAddress;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 65535);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  child_ = ::fork();
  // Serve never returns, so the child never runs the rest of the constructor or any destructor.
  if (child_ == 0) Serve(fd);
  ::close(fd);
}

HoldingServer::~HoldingServer() {
  // child_ is -1 when fork failed; it is 0 only in the child, which never reaches this code.
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
}

double ThreadCpuSeconds(const char* name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  double seconds = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // Parsing starts after the last ')' because the thread name inside the parentheses may itself
    // contain spaces or ')'; the next token is field 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    // utime and stime are fields 14 and 15, counted in clock ticks: at 100 ticks a second, 150 and
    // 50 give 2.0 seconds, which is added for every thread of that name.
    seconds += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(dir);
  return seconds;
}
