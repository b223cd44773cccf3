/* The server side of the fan-out benchmark: a notification server at its simplest. It holds
 * every client's registration unanswered until N clients are waiting, lets them settle, then
 * answers each one with the same info response, in accept order, as fast as one thread can
 * write them. How long that write loop takes is the pace the clients are measured against:
 * a client that keeps up sees its arrivals spread over about the same time, and a client that
 * competes for the cores slows the loop itself.
 *
 * Single-threaded, level-triggered epoll, plain C, so that its own cost is the same whichever
 * client it serves.
 *
 *   fanout_server N SETTLE_MS ADDRESS...
 * listens on each loopback ADDRESS, all on one port chosen by the system, and prints that port
 * on the first line. SETTLE_MS after the Nth registration arrived it writes the N info
 * responses and prints "pushed P of N write_ms W first_write_ms F at_ms A" (W: the whole loop;
 * F: from the settle's end to the first write, about 0; A: the first write on the monotonic
 * clock, to line it up with a profile taken with that clock). Requests that come later
 * (acknowledgements) are read and left unanswered. Ends on SIGTERM or SIGINT, or 60 s after it
 * started. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 65536
#define MAX_LISTENERS 8
#define LIFETIME_MS 60000.0

/* The dialogue's info line: Info, ID and NOW items, so the client counts it as an info and
 * times its arrival. */
static const char kBody[] = "Info=Fanout,ID=1,\"NOW=01.01.2026 00:00:00\"\r\n";

static uint32_t tails[MAX_FDS];     /* last four bytes read, to find "\r\n\r\n" across reads */
static unsigned char held[MAX_FDS]; /* has sent its registration and waits for the answer */
static int order[MAX_FDS];          /* descriptors in the order their registration came */

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int isListener(const int* fds, int count, int fd) {
  for (int i = 0; i < count; ++i)
    if (fds[i] == fd) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fanout_server N SETTLE_MS ADDRESS...\n");
    return 2;
  }
  const int target = atoi(argv[1]);
  const double settleMs = atof(argv[2]);
  int listenerCount = argc - 3;
  if (target <= 0 || target >= MAX_FDS || listenerCount > MAX_LISTENERS) return 2;

  char response[512];
  const int responseLen = snprintf(response, sizeof response,
                                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n\r\n%s",
                                   sizeof kBody - 1, kBody);

  int listenFds[MAX_LISTENERS];
  int one = 1;
  unsigned short port = 0; /* network order; the first listener's choice, shared by the rest */
  for (int i = 0; i < listenerCount; ++i) {
    int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return perror("socket"), 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = port;
    /* Loopback only: anything else would take traffic from off this machine. */
    if (inet_pton(AF_INET, argv[3 + i], &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
      fprintf(stderr, "not a loopback address: %s\n", argv[3 + i]);
      return 1;
    }
    socklen_t len = sizeof addr;
    if (bind(listenFd, (struct sockaddr*)&addr, len) != 0 || listen(listenFd, 8192) != 0 ||
        getsockname(listenFd, (struct sockaddr*)&addr, &len) != 0)
      return perror("listen"), 1;
    port = addr.sin_port;
    listenFds[i] = listenFd;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, NULL);
  int sigFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (sigFd < 0 || epollFd < 0) return perror("signalfd/epoll"), 1;
  struct epoll_event ev;
  ev.events = EPOLLIN;
  for (int i = 0; i < listenerCount; ++i) {
    ev.data.fd = listenFds[i];
    epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFds[i], &ev);
  }
  ev.data.fd = sigFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, sigFd, &ev);

  printf("%u\n", ntohs(port));
  fflush(stdout);

  const double started = nowMs();
  int heldCount = 0, pushed = 0;
  double pushAt = -1; /* when the Nth registration has settled */
  static struct epoll_event events[512];
  static char in[4096];
  for (;;) {
    const double now = nowMs();
    if (now - started > LIFETIME_MS) return 0;
    int timeoutMs = 1000;
    if (pushAt >= 0 && !pushed) timeoutMs = now >= pushAt ? 0 : (int)(pushAt - now) + 1;
    if (pushAt >= 0 && !pushed && now >= pushAt) {
      /* The measured loop: one send per held client, nothing else. */
      const double first = nowMs();
      int written = 0;
      for (int k = 0; k < heldCount; ++k)
        if (send(order[k], response, (size_t)responseLen, MSG_NOSIGNAL) == responseLen) ++written;
      const double last = nowMs();
      pushed = 1;
      printf("pushed %d of %d write_ms %.2f first_write_ms %.2f at_ms %.3f\n", written, target, last - first,
             first - pushAt, first);
      fflush(stdout);
      continue;
    }
    int n = epoll_wait(epollFd, events, 512, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == sigFd) {
        /* A run that never pushed says how far it got: a client that never registered (a
         * connect lost on a busy machine) keeps the push from ever starting. */
        if (!pushed) printf("never pushed: held %d of %d\n", heldCount, target);
        return 0;
      }
      if (isListener(listenFds, listenerCount, fd)) {
        int c;
        while ((c = accept4(fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          if (c >= MAX_FDS) {
            close(c);
            continue;
          }
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          tails[c] = 0;
          held[c] = 0;
          ev.events = EPOLLIN;
          ev.data.fd = c;
          epoll_ctl(epollFd, EPOLL_CTL_ADD, c, &ev);
        }
        continue;
      }
      ssize_t got = recv(fd, in, sizeof in, 0);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (held[fd] && !pushed) {
          /* A client gone before the push: its descriptor number may come back for another. */
          for (int k = 0; k < heldCount; ++k)
            if (order[k] == fd) {
              order[k] = order[--heldCount];
              break;
            }
          held[fd] = 0;
        }
        close(fd); /* also leaves the epoll set */
        continue;
      }
      int headEnded = 0;
      uint32_t tail = tails[fd];
      for (ssize_t k = 0; k < got; ++k) {
        tail = (tail << 8) | (unsigned char)in[k];
        if (tail == 0x0D0A0D0Au) headEnded = 1;
      }
      tails[fd] = tail;
      if (!headEnded || held[fd] || pushed) continue;
      held[fd] = 1;
      order[heldCount++] = fd;
      if (heldCount == target) pushAt = nowMs() + settleMs;
    }
  }
}
