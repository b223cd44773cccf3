// The start-up log file: deleted and written anew with one "Log started: " line each time
// the program starts. Nothing else is ever written to it, and failing to write it is
// harmless, so every failure is ignored.
#pragma once
#include <string>

#include "platform/Clock.h"

// "<state directory>/NTSet.log", the state directory being $XDG_STATE_HOME/loadwright or
// ~/.local/state/loadwright; empty when there is no home to put it in.
std::string StartupLogPath();

// The file's one line: "Log started: ", the local date and time in the locale's short date
// and long time (time left out at exactly midnight), CR LF.
std::string StartupLogLine(const platform::LocalDateTime& now);

// Deletes path and creates it with the given content, creating missing directories.
void ResetStartupLogAt(const std::string& path, const std::string& content);

// Resets the user's file (StartupLogPath) with the line for the local time now.
void WriteStartupLog();

// The front ends call this once when the program starts, before the window exists: the
// first call in the process does WriteStartupLog, later calls do nothing.
void ResetStartupLog();
