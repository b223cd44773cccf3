// Host identity with its fallbacks, the clients' GUIDs and the start-up log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "driver/HostIdentityText.h"
#include "driver/StartupLog.h"
#include "engine/DnRtl.h"
#include "platform/Guid.h"
#include "platform/HostIdentity.h"
#include "platform/LocaleFormats.h"

namespace {

THostIdentitySource Source(std::string login, std::string host, std::string dns, std::string nis) {
  return THostIdentitySource{[=] { return login; }, [=] { return host; }, [=] { return dns; }, [=] { return nis; }};
}

TEST(HostIdentity, FallsBackAsTheClientsExpect) {
  struct Case {
    const char* what;
    THostIdentitySource source;
    std::string user, computer, domain;
  };
  const Case cases[] = {
      {"domain member", Source("jdoe", "pc-1", "corp.example", "nis"), "jdoe", "pc-1", "corp.example"},
      {"workgroup only", Source("jdoe", "pc-1", "", "WORKGROUP"), "jdoe", "pc-1", "WORKGROUP"},
      {"no domain at all", Source("jdoe", "pc-1", "", ""), "jdoe", "pc-1", "pc-1"},
      {"account without a name", Source("", "pc-1", "", ""), "SYSTEM", "pc-1", "pc-1"},
      {"no computer name", Source("jdoe", "", "", ""), "jdoe", "", ""},
      {"no computer name, NIS domain", Source("jdoe", "", "", "lab"), "jdoe", "", "lab"},
      {"names end at a zero byte", Source(std::string("jd\0x", 4), std::string("pc\0y", 4), "", ""), "jd", "pc", "pc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetUserNameText(c.source), c.user) << c.what;
    EXPECT_EQ(GetComputerNameText(c.source), c.computer) << c.what;
    EXPECT_EQ(GetDomainText(c.source), c.domain) << c.what;
  }
}

TEST(HostIdentity, OnlyThisSystemsPrimaryDomainCanBeAsked) {
  const auto source = Source("jdoe", "pc-1", "corp.example", "");
  EXPECT_EQ(LookupPrimaryDomain("\\\\pc-1", source), "corp.example");
  EXPECT_EQ(LookupPrimaryDomain("\\\\PC-1", source), "corp.example");
  EXPECT_EQ(LookupPrimaryDomain("\\\\", source), "corp.example");
  EXPECT_THROW(LookupPrimaryDomain("\\\\other", source), EDnException);
  EXPECT_THROW(LookupPrimaryDomain("\\\\pc-1", Source("jdoe", "pc-1", "", "")), EDnException);
}

TEST(HostIdentity, ThisHostAnswersWithItsAccountAndName) {
  // The resolver is left alone here: only the local answers are asked for.
  const std::string login = platform::LoginName();
  EXPECT_EQ(GetUserNameText(), login.empty() ? "SYSTEM" : login);
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string host = name;
  EXPECT_EQ(GetComputerNameText(), host == "(none)" ? "" : host);
  EXPECT_NE(platform::NisDomainName(), "(none)");
}

TEST(Guid, IsARandomVersionFourGuidInRegistryForm) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = platform::NewGuidText();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, WritesTheClassicFieldLayout) {
  std::array<uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i == 0 ? 0xAB : i);
  EXPECT_EQ(platform::GuidText(bytes), "{030201AB-0504-0706-0809-0A0B0C0D0E0F}");
}

class StartupLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/lw-startup-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    if (const char* old = std::getenv("XDG_STATE_HOME")) savedXdg = old, hadXdg = true;
  }
  void TearDown() override {
    if (hadXdg)
      setenv("XDG_STATE_HOME", savedXdg.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir, savedXdg;
  bool hadXdg = false;
};

TEST_F(StartupLogTest, LivesInTheUsersStateDirectory) {
  setenv("XDG_STATE_HOME", dir.c_str(), 1);
  EXPECT_EQ(StartupLogPath(), dir + "/loadwright/NTSet.log");
  setenv("XDG_STATE_HOME", "relative/path", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(StartupLogPath(), std::string(home) + "/.local/state/loadwright/NTSet.log");
  }
}

TEST_F(StartupLogTest, IsWrittenAnewWithOneLine) {
  const std::string path = dir + "/loadwright/NTSet.log";
  ResetStartupLogAt(path, "Log started: first\r\n");  // creates the missing directory
  EXPECT_EQ(Read(path), "Log started: first\r\n");
  {
    std::ofstream(path, std::ios::app) << "left over from the last run\n";
  }
  ResetStartupLogAt(path, "Log started: second\r\n");
  EXPECT_EQ(Read(path), "Log started: second\r\n");
}

TEST_F(StartupLogTest, ReplacesALinkInsteadOfWritingThroughIt) {
  const std::string target = dir + "/precious.txt", path = dir + "/NTSet.log";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ResetStartupLogAt(path, "Log started: x\r\n");
  EXPECT_EQ(Read(target), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Read(path), "Log started: x\r\n");
}

TEST_F(StartupLogTest, FailuresAreIgnored) {
  const std::string blocker = dir + "/file";
  std::ofstream(blocker) << "x";
  EXPECT_NO_THROW(ResetStartupLogAt(blocker + "/sub/NTSet.log", "Log started: x\r\n"));
  EXPECT_NO_THROW(ResetStartupLogAt("", "Log started: x\r\n"));
  EXPECT_NO_THROW(ResetStartupLogAt(dir, "Log started: x\r\n"));  // a directory in the way
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(StartupLogTest, TheLineIsShortDateAndLongTimeWithoutTimeAtMidnight) {
  platform::LocalDateTime noon{2026, 12, 6, 12, 30, 15, 0, 0};
  platform::LocalDateTime midnight{2026, 12, 6, 0, 0, 0, 0, 0};
  const std::string atNoon = StartupLogLine(noon), atMidnight = StartupLogLine(midnight);
  ASSERT_EQ(atMidnight.rfind("Log started: ", 0), 0u);
  ASSERT_EQ(atMidnight.substr(atMidnight.size() - 2), "\r\n");
  const std::string date = atMidnight.substr(0, atMidnight.size() - 2);
  EXPECT_EQ(atNoon.rfind(date + " ", 0), 0u) << atNoon;  // same date, then a blank and the time
  EXPECT_NE(atNoon.find("30"), std::string::npos) << atNoon;
}

TEST_F(StartupLogTest, TheProgramsResetWritesTheUsersFile) {
  setenv("XDG_STATE_HOME", dir.c_str(), 1);
  WriteStartupLog();
  const std::string text = Read(dir + "/loadwright/NTSet.log");
  EXPECT_EQ(text.rfind("Log started: ", 0), 0u) << text;
  EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
}

TEST_F(StartupLogTest, OnlyTheFirstResetInTheProcessWrites) {
  // Whether this call is the first one depends on what ran before in the process; the one
  // after it is never the first, so it must leave the file alone.
  setenv("XDG_STATE_HOME", (dir + "/first").c_str(), 1);
  ResetStartupLog();
  setenv("XDG_STATE_HOME", (dir + "/later").c_str(), 1);
  ResetStartupLog();
  EXPECT_FALSE(std::filesystem::exists(dir + "/later/loadwright/NTSet.log"));
}

}  // namespace
