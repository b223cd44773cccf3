// Engine failures in words for the console: the failed call, the cause and its number,
// never the engine's "Error code is ... Error subcode is ..." form.
#include <gtest/gtest.h>

#include "driver/ErrorWords.h"
#include "engine/DnRtl.h"

namespace {

TEST(ErrorWords, EngineFailuresReadAsWordsWithTheNumberInBrackets) {
  struct Case {
    EDnException failure;
    std::string words;
  };
  const Case cases[] = {
      {EDnException(0, 10024, "WSASocket"), "cannot create a socket: too many open files (10024)"},
      {EDnException(0, 10013, "Bind failed. Port is 800"), "cannot bind a socket: permission denied (10013)"},
      {EDnException(0, 10048, "Listen failed. Port is 80."), "cannot listen: address already in use (10048)"},
      {EDnException(0, 10055, "ConnectEx"), "ConnectEx failed: no buffer space available (10055)"},
      // A number without words of its own takes the platform's sentence as a clause.
      {EDnException(0, 10065, "WSASocket"), "cannot create a socket: the remote host is unreachable (10065)"},
      // A plain message has no number to explain.
      {EDnException("This system belongs to no domain or workgroup."), "This system belongs to no domain or workgroup."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineFailureInWords(c.failure), c.words);
    EXPECT_EQ(EngineFailureInWords(c.failure).find("Error code is"), std::string::npos);
  }
}

}  // namespace
