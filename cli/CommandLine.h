// What both programs do with their command line before looking at any value: parse it,
// answer --help, and turn a line the parser cannot read into one error line.
#pragma once
#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

// Parses argv into app. Returns -1 to go on; 0 after printing the help to out; 2 after
// printing "<program>: <what the parser says>" as one line to err.
int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, const std::string& program, std::ostream& out,
                     std::ostream& err);
