// The application object with the application-wide exception hook: an exception that
// escapes an event handler ends in OnException (the window puts its message in the
// caption) instead of ending the program.
#pragma once
#include <exception>
#include <functional>

#include <QApplication>

class TExceptionHookApplication : public QApplication {
public:
  TExceptionHookApplication(int& argc, char** argv);

  // Where exceptions go (GUI thread). Unset: one line on stderr.
  std::function<void(const std::exception&)> OnException;

  // Delivers every event; catches what the receiver's handler lets out.
  bool notify(QObject* receiver, QEvent* event) override;

  // Hands an exception our own handlers caught to the running application's hook. Qt's
  // widget modules are built without exception support: an exception unwinding through
  // their frames (a button's click, say) would skip their clean-ups, so our handlers catch
  // first and report here; notify only catches what nobody else did.
  static void Report(const std::exception& e);
};
