/* A loopback HTTP peer for the closed-loop and ramp-up benchmarks: every request head (ended
 * by a blank line, no body) is answered at once with the same 200 response, whose body is one
 * info line (a client that registers again after each info keeps exactly one request in
 * flight) or, with "ok", the registration's "OK" (the client then waits idle).
 *
 * Single-threaded, level-triggered epoll, plain C: the server side must cost the same for the
 * driver and for wrk, and as little as possible, so that the clients' own cost shows.
 *
 *   fixed_reply_peer [ok] [tls CERT KEY] [ADDRESS...]
 * listens on 127.0.0.1, or on each loopback ADDRESS given (127.x.x.x or ::1), all on one port chosen by the
 * system, and prints that port on the first line; then on every SIGUSR1 a
 * line "requests N" with the request heads answered so far; ends on SIGTERM or SIGINT. With "tls" every connection speaks TLS (OpenSSL, non-blocking,
 * the certificate chain and key from the PEM files named): build with -lssl -lcrypto. */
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

#include <openssl/ssl.h>

#define MAX_FDS 65536
#define IN_CAP 4096

static const char kInfoReply[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 43\r\n\r\n"
    "Info=Bench,ID=1,\"NOW=01.01.2026 00:00:00\"\r\n";
static const char kOkReply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nOK";
#define MAX_LISTENERS 8

/* Bytes of the last four read, per connection: enough to find "\r\n\r\n" across reads. */
static uint32_t tails[MAX_FDS];
/* With TLS: each connection's session (its handshake runs on the reads until it is done). */
static SSL* sessions[MAX_FDS];
static SSL_CTX* tlsContext;

static void closeConnection(int fd) {
  if (sessions[fd]) {
    SSL_free(sessions[fd]);
    sessions[fd] = NULL;
  }
  close(fd); /* also leaves the epoll set */
}

/* One read of plaintext (or of the handshake): bytes, 0 for a closed connection, -1 for none
 * now. */
static ssize_t readSome(int fd, char* buffer, size_t size) {
  SSL* ssl = sessions[fd];
  if (!ssl) {
    ssize_t got = recv(fd, buffer, size, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
    return got < 0 ? 0 : got;
  }
  if (!SSL_is_init_finished(ssl)) {
    int r = SSL_do_handshake(ssl);
    if (r != 1) return SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ ? -1 : 0;
  }
  int got = SSL_read(ssl, buffer, (int)size);
  if (got > 0) return got;
  return SSL_get_error(ssl, got) == SSL_ERROR_WANT_READ ? -1 : 0;
}

static int die(const char* what) {
  perror(what);
  return 1;
}

static int isListener(const int* fds, int count, int fd) {
  for (int i = 0; i < count; ++i)
    if (fds[i] == fd) return 1;
  return 0;
}

int main(int argc, char** argv) {
  int arg = 1;
  const char* reply = kInfoReply;
  size_t replyLen = sizeof kInfoReply - 1;
  if (arg < argc && strcmp(argv[arg], "ok") == 0) {
    reply = kOkReply;
    replyLen = sizeof kOkReply - 1;
    ++arg;
  }
  if (arg + 2 < argc && strcmp(argv[arg], "tls") == 0) {
    tlsContext = SSL_CTX_new(TLS_server_method());
    if (!tlsContext || SSL_CTX_use_certificate_chain_file(tlsContext, argv[arg + 1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(tlsContext, argv[arg + 2], SSL_FILETYPE_PEM) != 1) {
      fprintf(stderr, "cannot use %s and %s\n", argv[arg + 1], argv[arg + 2]);
      return 1;
    }
    SSL_CTX_set_mode(tlsContext, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(tlsContext, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(tlsContext, 1);
    arg += 3;
  }
  const char* fallback[] = {"127.0.0.1"};
  const char** addresses = arg < argc ? (const char**)argv + arg : fallback;
  int listenerCount = arg < argc ? argc - arg : 1;
  if (listenerCount > MAX_LISTENERS) listenerCount = MAX_LISTENERS;
  int listenFds[MAX_LISTENERS];
  int one = 1;
  unsigned short port = 0; /* network order; the first listener's choice, shared by the rest */
  for (int i = 0; i < listenerCount; ++i) {
    struct sockaddr_in addr;
    struct sockaddr_in6 addr6;
    memset(&addr, 0, sizeof addr);
    memset(&addr6, 0, sizeof addr6);
    addr.sin_family = AF_INET;
    addr.sin_port = port;
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = port;
    /* Loopback only: anything else would take traffic from off this machine. */
    const int v4 = inet_pton(AF_INET, addresses[i], &addr.sin_addr) == 1 && (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
    const int v6 = !v4 && inet_pton(AF_INET6, addresses[i], &addr6.sin6_addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr6.sin6_addr);
    if (!v4 && !v6) {
      fprintf(stderr, "not a loopback address: %s\n", addresses[i]);
      return 1;
    }
    int listenFd = socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return die("socket");
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6) setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    struct sockaddr* where = v4 ? (struct sockaddr*)&addr : (struct sockaddr*)&addr6;
    socklen_t len = v4 ? sizeof addr : sizeof addr6;
    if (bind(listenFd, where, len) != 0 || listen(listenFd, 8192) != 0 || getsockname(listenFd, where, &len) != 0)
      return die("listen");
    port = v4 ? addr.sin_port : addr6.sin6_port;
    listenFds[i] = listenFd;
  }

  /* TLS writes go through write(): a client gone away must not end the peer. */
  signal(SIGPIPE, SIG_IGN);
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
  for (int i = 0; i < listenerCount; ++i) {
    ev.data.fd = listenFds[i];
    epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFds[i], &ev);
  }
  ev.data.fd = sigFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, sigFd, &ev);

  printf("%u\n", ntohs(port));
  fflush(stdout);

  unsigned long long requests = 0;
  static struct epoll_event events[512];
  static char in[IN_CAP];
  static char out[IN_CAP / 4 * sizeof kInfoReply];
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
      if (isListener(listenFds, listenerCount, fd)) {
        int c;
        while ((c = accept4(fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          if (c >= MAX_FDS) {
            close(c);
            continue;
          }
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          tails[c] = 0;
          if (tlsContext) {
            sessions[c] = SSL_new(tlsContext);
            SSL_set_fd(sessions[c], c);
            SSL_set_accept_state(sessions[c]);
          }
          ev.events = EPOLLIN;
          ev.data.fd = c;
          epoll_ctl(epollFd, EPOLL_CTL_ADD, c, &ev);
        }
        continue;
      }
      ssize_t got = readSome(fd, in, sizeof in);
      if (got < 0) continue;
      if (got == 0) {
        closeConnection(fd);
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
      for (size_t h = 0; h < heads; ++h, total += replyLen) memcpy(out + total, reply, replyLen);
      /* A closed-loop client has one request in flight: the reply always fits the socket's
       * buffer, so a short send (a client going away) just drops the rest. */
      if (sessions[fd])
        (void)SSL_write(sessions[fd], out, (int)total);
      else
        (void)send(fd, out, total, MSG_NOSIGNAL);
    }
  }
}
