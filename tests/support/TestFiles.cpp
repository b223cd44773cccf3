/*
 * Copies the whole file through its stream buffer in binary mode, so no line endings are
 * translated.
 */
#include "support/TestFiles.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
