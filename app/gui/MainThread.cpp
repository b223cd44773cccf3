/*
 * Compares the calling thread with the application object's thread; AssertMainThread prints the
 * caller's name and aborts on a mismatch.
 */
#include "app/gui/MainThread.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QThread>

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void AssertMainThread(const char* where) {
  if (OnMainThread()) return;
  std::fprintf(stderr, "loadwright: %s called off the main thread\n", where);
  std::abort();
}
