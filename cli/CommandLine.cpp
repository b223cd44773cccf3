#include "cli/CommandLine.h"

int UnknownOption(std::ostream& err, const std::string& program, const std::string& option) {
  err << program << ": unknown option '" << option << "' (see --help)\n";
  return 2;
}

int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, const std::string& program, std::ostream& out,
                     std::ostream& err) {
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ExtrasError&) {
    // The parser's own text ("The following arguments were not expected") differs from
    // the line the other program prints for the same mistake.
    const std::vector<std::string> extras = app.remaining();
    return UnknownOption(err, program, extras.empty() ? std::string("?") : extras.front());
  } catch (const CLI::ParseError& e) {
    err << program << ": " << e.what() << "\n";
    return 2;
  }
  if (version) {
    out << program << " " << kLoadwrightVersion << "\n";
    return 0;
  }
  return -1;
}
