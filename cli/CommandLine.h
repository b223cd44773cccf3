// What both programs do with their command line before looking at any value: parse it,
// answer --help and --version, and turn a line the parser cannot read into one error line
// worded the same way by both.
#pragma once
#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

// The version both programs print for --version and write into their JSON.
inline constexpr const char* kLoadwrightVersion = LW_VERSION;

// Parses argv into app. Returns -1 to go on; 0 after printing the help or "<program>
// <version>" to out; 2 after printing one line to err: "<program>: unknown option '<name>'
// (see --help)" for an option app does not know (unless app allows extras), else
// "<program>: <what the parser says>".
int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, const std::string& program, std::ostream& out,
                     std::ostream& err);

// The one line for an option the program does not know; returns 2, the usage exit code.
int UnknownOption(std::ostream& err, const std::string& program, const std::string& option);
