/*
 * Routes exceptions to the running application's hook: notify catches what escapes event delivery,
 * and Report forwards to OnException or prints to stderr.
 */
#include "app/gui/ExceptionHookApplication.h"

#include <cstdio>

TExceptionHookApplication::TExceptionHookApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TExceptionHookApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    Report(e);
    return false;
  }
}

void TExceptionHookApplication::Report(const std::exception& e) {
  // Static, so the hook is found through the live instance; the cast gives null when there is
  // none.
  auto* app = dynamic_cast<TExceptionHookApplication*>(QCoreApplication::instance());
  if (app != nullptr && app->OnException) {
    app->OnException(e);
    return;
  }
  std::fprintf(stderr, "loadwright: %s\n", e.what());
}
