/* The yardstick of the ramp-up benchmark: the plainest C client that does what the driver's
 * ramp-up does. It opens N non-blocking connections (round robin over the addresses given),
 * watches them with one level-triggered epoll set, sends each connection one registration
 * request of the driver's size as soon as its connect has finished, and reports how long it
 * took from its first socket() until every connection had a complete response head.
 *
 * Connects are started in slices between looks at the epoll set, so that replies are read
 * while the later connects are still being started and the listener's queue is not flooded.
 *
 *   plain_ramp_client [tls] PORT N ADDRESS[,ADDRESS...]
 * With "tls" each connection first does a TLS handshake (OpenSSL, non-blocking, no
 * certificate check, no resumption: every handshake is a full one, as the driver's first
 * clients do) and sends its request as a record; build with -lssl -lcrypto.
 * prints "connected C first_replies R all_ms T" (T: milliseconds until the last first reply;
 * -1 when not every connection had one within 60 s), closes everything with a reset (no
 * TIME_WAIT left behind for the next run) and ends. */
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
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#define MAX_ADDRESSES 8
#define SLICE 64

enum { kConnecting = 0, kWaitingReply = 1, kReplied = 2, kHandshaking = 3 };

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Moves a handshake on; when it is done, sends the request. The epoll interest follows what
 * OpenSSL waits for. Returns 0 while it goes on or is done, -1 when it failed. */
static int stepHandshake(SSL* ssl, int epollFd, int fd, uint32_t k, unsigned char* state, const char* request,
                         int requestLen) {
  const int r = SSL_do_handshake(ssl);
  struct epoll_event ev = {.events = EPOLLIN, .data.u32 = k};
  if (r == 1) {
    if (SSL_write(ssl, request, requestLen) != requestLen) return -1;
    state[k] = kWaitingReply;
  } else {
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_WRITE)
      ev.events = EPOLLOUT;
    else if (e != SSL_ERROR_WANT_READ)
      return -1;
    state[k] = kHandshaking;
  }
  epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
  return 0;
}

int main(int argc, char** argv) {
  SSL_CTX* tls = NULL;
  signal(SIGPIPE, SIG_IGN); /* TLS writes go through write() */
  if (argc == 5 && strcmp(argv[1], "tls") == 0) {
    tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_mode(tls, SSL_MODE_RELEASE_BUFFERS);
    ++argv;
    --argc;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: plain_ramp_client [tls] PORT N ADDRESS[,ADDRESS...]\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int n = atoi(argv[2]);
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
  uint32_t* tails = calloc((size_t)n, sizeof *tails);
  SSL** sessions = calloc((size_t)n, sizeof *sessions);
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (!fds || !state || !tails || epollFd < 0) return 1;
  struct epoll_event events[512];
  static char in[4096];
  int started = 0, connected = 0, replied = 0, failed = 0;
  const double start = nowMs();
  double last = start;
  while (replied + failed < n && nowMs() - start < 60000) {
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
      if (state[k] == kHandshaking) {
        if (stepHandshake(sessions[k], epollFd, fd, k, state, request, requestLen) != 0) {
          epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
          ++failed;
          state[k] = kReplied;
        }
        continue;
      }
      if (state[k] == kConnecting) {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error == 0 && tls) {
          ++connected;
          sessions[k] = SSL_new(tls);
          SSL_set_fd(sessions[k], fd);
          SSL_set_connect_state(sessions[k]);
          if (stepHandshake(sessions[k], epollFd, fd, k, state, request, requestLen) != 0) {
            epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
            ++failed;
            state[k] = kReplied;
          }
          continue;
        }
        if (error != 0 || send(fd, request, (size_t)requestLen, MSG_NOSIGNAL) != requestLen) {
          epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
          ++failed;
          state[k] = kReplied;
          continue;
        }
        ++connected;
        state[k] = kWaitingReply;
        struct epoll_event ev = {.events = EPOLLIN, .data.u32 = k};
        epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
      } else {
        ssize_t got;
        if (sessions[k]) {
          const int r = SSL_read(sessions[k], in, sizeof in);
          got = r > 0 ? r : (SSL_get_error(sessions[k], r) == SSL_ERROR_WANT_READ ? -1 : 0);
          if (got < 0) continue;
        } else {
          got = recv(fd, in, sizeof in, 0);
        }
        if (got <= 0) {
          if (got < 0 && errno == EAGAIN) continue;
          epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
          ++failed;
          state[k] = kReplied;
          continue;
        }
        uint32_t tail = tails[k];
        int headEnded = 0;
        for (ssize_t b = 0; b < got; ++b) {
          tail = (tail << 8) | (unsigned char)in[b];
          if (tail == 0x0D0A0D0Au) headEnded = 1;
        }
        tails[k] = tail;
        if (headEnded && state[k] == kWaitingReply) {
          state[k] = kReplied;
          ++replied;
          last = nowMs();
          /* Idle from here on, as the driver's client is after "OK". */
          epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
        }
      }
    }
  }
  for (int k = 0; k < started; ++k)
    if (sessions[k]) SSL_free(sessions[k]);
  printf("connected %d first_replies %d all_ms %.1f\n", connected, replied, replied == n ? last - start : -1.0);
  fflush(stdout);
  const struct linger reset = {1, 0};
  for (int k = 0; k < started; ++k) {
    setsockopt(fds[k], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fds[k]);
  }
  return replied == n ? 0 : 1;
}
