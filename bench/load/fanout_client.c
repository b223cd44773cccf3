/* The yardstick of the fan-out benchmark: the plainest C client that holds what the driver
 * holds. It opens N non-blocking connections (round robin over the addresses given), sends
 * each one registration request of the driver's size once its connect has finished, and
 * waits on one level-triggered epoll set for the answers. Each connection stamps the moment
 * its whole response (head and the body its Content-Length announces) has been read; the
 * spread first -> last of those stamps is what the server's fan-out looks like to a client
 * that adds nothing.
 *
 *   fanout_client PORT N ADDRESS[,ADDRESS...] [WAIT_S] [ANSWER]
 * With ANSWER 1, a connection sends its registration again as soon as its response is in, as
 * every client of the protocol does (the driver included): what that work costs beside the
 * server, with nothing else of a load tester's. The stamp is taken before that send.
 * It prints "connected C received R first_last_ms S" (S: -1 unless every connection got its
 * response within WAIT_S seconds, default 30, of the start), closes everything with a reset
 * (no TIME_WAIT left behind for the next run) and ends. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_ADDRESSES 8
#define SLICE 64

enum { kConnecting = 0, kWaiting = 1, kDone = 2 };

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Bytes of a response read so far: the head is ended by a blank line, and the body is as
 * long as its Content-Length says. Returns 1 once the whole response is in. */
struct Progress {
  uint32_t tail;
  int headDone;
  long bodyLeft;
  char head[512];
  int headLen;
};

static int readSome(struct Progress* p, const char* data, ssize_t got) {
  for (ssize_t b = 0; b < got; ++b) {
    if (p->headDone) {
      p->bodyLeft -= got - b;
      break;
    }
    p->tail = (p->tail << 8) | (unsigned char)data[b];
    if (p->headLen < (int)sizeof p->head - 1) p->head[p->headLen++] = data[b];
    if (p->tail == 0x0D0A0D0Au) {
      p->head[p->headLen] = 0;
      const char* length = strcasestr(p->head, "Content-Length:");
      p->bodyLeft = length ? atol(length + 15) : 0;
      p->headDone = 1;
    }
  }
  return p->headDone && p->bodyLeft <= 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fanout_client PORT N ADDRESS[,ADDRESS...] [WAIT_S] [ANSWER]\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int n = atoi(argv[2]);
  const double waitMs = (argc > 4 ? atof(argv[4]) : 30.0) * 1000.0;
  const int answer = argc > 5 && atoi(argv[5]) == 1;
  struct sockaddr_in targets[MAX_ADDRESSES];
  int targetCount = 0;
  for (char* a = strtok(argv[3], ","); a && targetCount < MAX_ADDRESSES; a = strtok(NULL, ",")) {
    memset(&targets[targetCount], 0, sizeof targets[0]);
    targets[targetCount].sin_family = AF_INET;
    targets[targetCount].sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, a, &targets[targetCount].sin_addr) != 1 ||
        (ntohl(targets[targetCount].sin_addr.s_addr) >> 24) != 127) {
      fprintf(stderr, "not a loopback address: %s\n", a);
      return 2;
    }
    ++targetCount;
  }
  if (n <= 0 || targetCount == 0) return 2;

  /* A registration request as long as the driver's first one (about 400 bytes). */
  char request[1024];
  const int requestLen = snprintf(request, sizeof request,
      "Get /ClientRegister?VER=2.1.0.0&UID=benchuser0001&CID=BENCHHOST&GUID=%%7B3F2504E0-4F89-11D3-9A0C-"
      "0305E82C3301%%7D&Domain=BENCHDOMAIN&OLI=&CV=1&CH=0&AC=&ID= HTTP/1.1\r\n"
      "Accept: Accept: */*\r\nUser-Agent: Bench Client\r\nHost: 127.0.0.1:%d\r\n"
      "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n", port);

  int* fds = calloc((size_t)n, sizeof *fds);
  unsigned char* state = calloc((size_t)n, 1);
  struct Progress* progress = calloc((size_t)n, sizeof *progress);
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (!fds || !state || !progress || epollFd < 0) return 1;
  struct epoll_event events[512];
  static char in[4096];
  int started = 0, connected = 0, received = 0, failed = 0;
  const double start = nowMs();
  double first = -1, last = -1;
  while (received + failed < n && nowMs() - start < waitMs) {
    for (int s = 0; s < SLICE && started < n; ++s, ++started) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        perror("socket");
        return 1;
      }
      const struct sockaddr_in* to = &targets[started % targetCount];
      fds[started] = fd;
      struct epoll_event ev = {.events = EPOLLOUT, .data.u32 = (uint32_t)started};
      if (connect(fd, (const struct sockaddr*)to, sizeof *to) != 0 && errno != EINPROGRESS) {
        ++failed;
        continue;
      }
      epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
    int ready = epoll_wait(epollFd, events, 512, started < n ? 0 : 100);
    for (int i = 0; i < ready; ++i) {
      const uint32_t k = events[i].data.u32;
      const int fd = fds[k];
      if (state[k] == kConnecting) {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0 || send(fd, request, (size_t)requestLen, MSG_NOSIGNAL) != requestLen) {
          epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
          ++failed;
          state[k] = kDone;
          continue;
        }
        ++connected;
        state[k] = kWaiting;
        struct epoll_event ev = {.events = EPOLLIN, .data.u32 = k};
        epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
        continue;
      }
      const ssize_t got = recv(fd, in, sizeof in, 0);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
        ++failed;
        state[k] = kDone;
        continue;
      }
      if (state[k] == kWaiting && readSome(&progress[k], in, got)) {
        /* The arrival as this client sees it: the moment its response is complete. */
        last = nowMs();
        if (first < 0) first = last;
        state[k] = kDone;
        ++received;
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
        if (answer) (void)send(fd, request, (size_t)requestLen, MSG_NOSIGNAL);
      }
    }
  }
  printf("connected %d received %d first_last_ms %.2f\n", connected, received, received == n ? last - first : -1.0);
  fflush(stdout);
  const struct linger reset = {1, 0};
  for (int k = 0; k < started; ++k) {
    setsockopt(fds[k], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fds[k]);
  }
  return received == n ? 0 : 1;
}
