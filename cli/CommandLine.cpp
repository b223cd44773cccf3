#include "cli/CommandLine.h"

int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, const std::string& program, std::ostream& out,
                     std::ostream& err) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << program << ": " << e.what() << "\n";
    return 2;
  }
  return -1;
}
