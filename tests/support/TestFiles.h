// Files the tests read back (reports the programs wrote).
#pragma once
#include <string>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
