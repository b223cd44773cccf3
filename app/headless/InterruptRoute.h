// Ctrl-C and a polite kill (SIGINT, SIGTERM) routed to a handler of the console's for as long
// as a run lasts: the run ends through its own loop instead of dying mid-report, and the
// handlers that were there before come back when it is over.
#pragma once
#include <csignal>

class TInterruptRoute {
public:
  explicit TInterruptRoute(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~TInterruptRoute() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  TInterruptRoute(const TInterruptRoute&) = delete;
  TInterruptRoute& operator=(const TInterruptRoute&) = delete;

private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};
