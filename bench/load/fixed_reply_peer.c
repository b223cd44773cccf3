/* A loopback HTTP peer for the closed-loop benchmark: every request head (ended by a blank
 * line, no body) is answered with the same 200 response whose body is one info line, so a
 * client that registers again after each info keeps exactly one request in flight.
 *
 * Single-threaded, level-triggered epoll, plain C: the server side must cost the same for the
 * driver and for wrk, and as little as possible, so that the clients' own cost shows.
 *
 *   fixed_reply_peer
 * prints its port (127.0.0.1, chosen by the system) on the first line, then on every SIGUSR1 a
 * line "requests N" with the request heads answered so far; ends on SIGTERM or SIGINT. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_FDS 65536
#define IN_CAP 4096

static const char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 43\r\n\r\n"
    "Info=Bench,ID=1,\"NOW=01.01.2026 00:00:00\"\r\n";

/* Bytes of the last four read, per connection: enough to find "\r\n\r\n" across reads. */
static uint32_t tails[MAX_FDS];

static int die(const char* what) {
  perror(what);
  return 1;
}

int main(void) {
  const size_t replyLen = sizeof kReply - 1;
  int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0) return die("socket");
  int one = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd, (struct sockaddr*)&addr, len) != 0 || listen(listenFd, 8192) != 0 ||
      getsockname(listenFd, (struct sockaddr*)&addr, &len) != 0)
    return die("listen");

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, NULL);
  int sigFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (sigFd < 0 || epollFd < 0) return die("signalfd/epoll");
  struct epoll_event ev;
  ev.events = EPOLLIN;
  ev.data.fd = listenFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
  ev.data.fd = sigFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, sigFd, &ev);

  printf("%u\n", ntohs(addr.sin_port));
  fflush(stdout);

  unsigned long long requests = 0;
  static struct epoll_event events[512];
  static char in[IN_CAP];
  static char out[IN_CAP / 4 * sizeof kReply];
  for (;;) {
    int n = epoll_wait(epollFd, events, 512, -1);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == sigFd) {
        struct signalfd_siginfo info;
        while (read(sigFd, &info, sizeof info) == sizeof info) {
          if (info.ssi_signo != SIGUSR1) return 0;
          printf("requests %llu\n", requests);
          fflush(stdout);
        }
        continue;
      }
      if (fd == listenFd) {
        int c;
        while ((c = accept4(listenFd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          if (c >= MAX_FDS) {
            close(c);
            continue;
          }
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          tails[c] = 0;
          ev.events = EPOLLIN;
          ev.data.fd = c;
          epoll_ctl(epollFd, EPOLL_CTL_ADD, c, &ev);
        }
        continue;
      }
      ssize_t got = recv(fd, in, sizeof in, 0);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        close(fd); /* also leaves the epoll set */
        continue;
      }
      size_t heads = 0;
      uint32_t tail = tails[fd];
      for (ssize_t k = 0; k < got; ++k) {
        tail = (tail << 8) | (unsigned char)in[k];
        if (tail == 0x0D0A0D0Au) ++heads;
      }
      tails[fd] = tail;
      if (heads == 0) continue;
      requests += heads;
      size_t total = 0;
      for (size_t h = 0; h < heads; ++h, total += replyLen) memcpy(out + total, kReply, replyLen);
      /* A closed-loop client has one request in flight: the reply always fits the socket's
       * buffer, so a short send (a client going away) just drops the rest. */
      (void)send(fd, out, total, MSG_NOSIGNAL);
    }
  }
}
