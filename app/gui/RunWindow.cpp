// The window front end's entry point, called by loadwright without --headless.
#include <cstdio>

#include "app/WindowFrontEnd.h"
#include "app/gui/ChatForm.h"
#include "app/gui/DisplayCheck.h"
#include "app/gui/ExceptionHookApplication.h"

int RunWindow(int argc, char** argv, const TSettingsValues& initial) {
  const std::string missing = MissingDisplayMessage();
  if (!missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  TExceptionHookApplication app(argc, argv);
  TChatForm form(initial);
  form.show();
  return TExceptionHookApplication::exec();
}
