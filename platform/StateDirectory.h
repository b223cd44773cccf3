// Where a program keeps the files it writes for the user between runs.
#pragma once
#include <string>

namespace platform {

// "$XDG_STATE_HOME/<program>" when that variable holds an absolute path, else
// "<home>/.local/state/<program>" (home from $HOME, else the account's entry). Empty when no
// home can be found. The directory is not created.
std::string UserStateDirectory(const std::string& program);

}  // namespace platform
