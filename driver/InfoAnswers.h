// The answer a client sends for the last info of a response: a save request whose query is
// the lines of an answer file section.
#pragma once
#include <string>

#include "driver/DriverState.h"

// "/saveanswerinifile?" and ten name=value lines joined with "&", for the section
// Domain_ComputerName_UserId_<30 random characters>. Draws 30 characters from the
// program-wide generator. Empty when the channel has no record or building fails. Takes
// the read lock (callers usually hold the write lock already).
std::string BuildAnswerPath(TDriverState& state, IDnChannel* channel, const std::string& infoId);
