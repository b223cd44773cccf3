// The request texts, byte for byte. Every expected text here is written out from the
// protocol's tables, never produced by the code under test.
#include <gtest/gtest.h>

#include "support/RequestHeaders.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "FakeChannel.h"
#include "driver/ClientRecords.h"
#include "driver/RequestComposer.h"
#include "driver/UserIdText.h"
#include "driver/UrlEncode.h"
#include "platform/Guid.h"

namespace {

// The fixed header block that follows every request line; an expected request is the request line,
// this block, any Cookie line, and then the blank line that ends the head.
const std::string& kHeaders = testsupport::kRequestHeaders;

// Only ASCII letters and digits pass unchanged, the blank becomes '+', and every other byte
// becomes %XX in uppercase hex, even '-', '.', '_' and '~'. For example, "100%" gives "100%25".
TEST(UrlEncode, EncodesEveryByteButLettersDigitsAndTheBlank) {
  // The control-byte case is built with an explicit length so that its leading zero byte stays in
  // the string instead of ending the literal.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"j doe7", "j+doe7"},
      {"100%", "100%25"},
      {"\xE4", "%E4"},
      {"-._~*/", "%2D%2E%5F%7E%2A%2F"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"\",:{}", "%22%2C%3A%7B%7D"},
      {std::string("\0\x1F\x7F\xFF", 4), "%00%1F%7F%FF"},
      {"\r\n", "%0D%0A"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncode(text), encoded) << text;
}

// A request writes its GUID already encoded: it must be the registry text encoded, whatever
// the bytes (hex digits are copied, braces and dashes escaped).
TEST(UrlEncode, TheGuidWrittenEncodedIsItsRegistryTextEncoded) {
  std::array<uint8_t, 16> allOnes;
  allOnes.fill(0xFF);
  for (int round = 0; round < 2000; ++round) {
    // Round 0 is the all-zero GUID, round 1 is the all-0xFF one, and the other 1998 rounds are
    // fresh GUIDs, so many byte patterns are compared.
    const std::array<uint8_t, 16> guid = round == 0 ? std::array<uint8_t, 16>{} : round == 1 ? allOnes : platform::NewGuid();
    std::string encoded = "GUID=";
    // The brace and dash escapes are passed in, so the text comes out already encoded and hex
    // digits are copied as they are.
    platform::AppendGuidText(encoded, guid, "%7B", "%2D", "%7D");
    // ASSERT ends the test at the first round that differs instead of reporting up to 2000
    // failures.
    ASSERT_EQ(encoded, "GUID=" + UrlEncode(platform::GuidText(guid)));
  }
}

// Records keep the user number only; the text composed from it must be what the record's
// own copy used to be, base + std::to_string(sequence), encoded or not, also past 32 bits.
TEST(UserIdText, IsTheBaseFollowedByTheNumberAsTheRecordsOnceHeldIt) {
  // The bases include an empty one, one with a blank, one with a high byte and marks that all need
  // escaping, and "007", which shows the number is appended as text ("0071"), not added.
  const std::string bases[] = {"jdoe", "", "j doe", "PC\xE4-_.~", "007"};
  // The numbers cross a digit-count step (9 to 10), both sides of the 32-bit limit, and INT64_MAX;
  // each one keeps its value through the cast to uint64_t.
  const int64_t numbers[] = {1, 9, 10, 19000, 4294967295, 4294967296, INT64_MAX};
  for (const std::string& base : bases) {
    for (const int64_t number : numbers) {
      const std::string old = base + std::to_string(number);
      EXPECT_EQ(UserIdText(base, static_cast<uint64_t>(number)), old);
      std::string encoded = "UID=";
      // Appending to a buffer that already holds "UID=" must give the same result as encoding the
      // whole joined text, for example "j doe" and 1 giving "UID=j+doe1".
      AppendUserIdUrlEncoded(encoded, base, static_cast<uint64_t>(number));
      EXPECT_EQ(encoded, "UID=" + UrlEncode(old)) << old;
    }
  }
}

class RequestComposerTest : public ::testing::Test {
protected:
  // The expected texts depend on the values this sets, such as the version, the user base behind
  // UID=jdoe1, CID=PC%2D1 and Domain=CORP.
  void SetUp() override { UseExampleEnvironment(state); }

  TDnPtr<TFakeChannel> NewClient() {
    auto channel = DnMake<TFakeChannel>();
    AddClient(state, channel.get(), "127.0.0.1");
    // The GUID is changed through the record, so the write lock is held; it is released when
    // NewClient returns.
    std::unique_lock<TClientLock> write(state.ClientLock);
    // {0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}: the first three fields little-endian in memory.
    FindClient(state, channel.get())->Guid = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x40,
                                              0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};
    return channel;
  }

  // ProcessInfoResponse must accept the body; its lastId, address and status outputs are thrown
  // away, and a failed ASSERT leaves only this helper.
  void Respond(IDnChannel* channel, const std::string& body) {
    std::string lastId, address, status;
    ASSERT_TRUE(ProcessInfoResponse(state, channel, body, lastId, address, status));
  }

  // The caller must already hold ClientLock and the client must have a record, because the result
  // of FindClient is dereferenced without a check.
  TChannelData& Rec(IDnChannel* channel) { return *FindClient(state, channel); }

  TDriverState state;
};

TEST_F(RequestComposerTest, AFreshClientRegisters) {
  auto channel = NewClient();
  EXPECT_EQ(BuildNextRequest(state, channel.get(), "127.0.0.1", ""),
            "Get /ClientRegister?VER=3.8.6.0&UID=jdoe1&CID=PC%2D1"
            "&GUID=%7B0A1B2C3D%2D4E5F%2D4071%2D8293%2DA4B5C6D7E8F9%7D"
            "&Domain=CORP&OLI=&CV=&CH=&AC=&ID=0 HTTP/1.1\r\n" +
                kHeaders + "\r\n");
}

TEST_F(RequestComposerTest, ARegistrationEchoesOfflineInfosChannelsAndQuotedAcknowledgements) {
  auto channel = NewClient();
  // OffLineInfos and Channels are both kept, joined in the order they came: "5,6,9".
  Respond(channel.get(), "OffLineInfos=5,6\r\nChannels=9\r\nID=12,Info=Alarm");
  {
    std::shared_lock<TClientLock> read(state.ClientLock);
    EXPECT_EQ(Rec(channel.get()).AcList, "5,6,9");
  }
  // NOW=T gives the entry "7=T" without quotes, while the entry for 12, whose response had no NOW,
  // is written quoted, with a value found in neither response.
  Respond(channel.get(), "ID=7,Info=x,NOW=T");
  EXPECT_EQ(BuildNextRequest(state, channel.get(), "127.0.0.1", ""),
            "Get /ClientRegister?VER=3.8.6.0&UID=jdoe1&CID=PC%2D1"
            "&GUID=%7B0A1B2C3D%2D4E5F%2D4071%2D8293%2DA4B5C6D7E8F9%7D"
            // AC is rebuilt from the offline list and the latest response's channels (none).
            "&Domain=CORP&OLI=5%2C6&CV=&CH=&AC=5%2C6"
            "&ID=0%2C%2212%3D06%2E12%2E2026+09%3A05%3A07%22%2C7%3DT HTTP/1.1\r\n" +
                kHeaders + "\r\n");
}

// Only the user name gets the client's number. The blank turns into '+', 0xE4 into %E4, and '&'
// into %26, so the domain cannot split the query.
TEST_F(RequestComposerTest, UserEnteredTextIsEncodedByteForByte) {
  state.Settings.UserNameBase = "j doe";
  state.Settings.ComputerNameBase = "PC\xE4";
  state.Settings.DomainBase = "A&B";
  auto channel = NewClient();
  std::shared_lock<TClientLock> read(state.ClientLock);
  EXPECT_EQ(RegistrationPath(state, Rec(channel.get())),
            "/ClientRegister?VER=3.8.6.0&UID=j+doe1&CID=PC%E4"
            "&GUID=%7B0A1B2C3D%2D4E5F%2D4071%2D8293%2DA4B5C6D7E8F9%7D"
            "&Domain=A%26B&OLI=&CV=&CH=&AC=&ID=0");
}

TEST_F(RequestComposerTest, LoginLinkModeSendsTheLinkAsTypedThenTheCurrentPath) {
  state.Settings.LoginLinkMode = true;
  // In login-link mode the first path is the setting exactly as typed, blanks and prefix included,
  // with no encoding.
  state.Settings.LoginLink = "for example: /LoginLink?CID=0000000000000000003c0e0717&POWLANG=7";
  auto channel = NewClient();
  EXPECT_EQ(BuildNextRequest(state, channel.get(), "127.0.0.1", ""),
            "Get for example: /LoginLink?CID=0000000000000000003c0e0717&POWLANG=7 HTTP/1.1\r\n" + kHeaders +
                "\r\n");
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    Rec(channel.get()).LoginLink = TLoginLinkState::FormAction;
  }
  // Past the link but without the texts of a reply: the path they would hold is empty.
  EXPECT_EQ(BuildRequestPath(state, channel.get()), "");
  {
    std::unique_lock<TClientLock> write(state.ClientLock);
    Rec(channel.get()).LoginTexts = std::make_unique<TLoginLinkTexts>();
    Rec(channel.get()).LoginTexts->CurrentPath = "/Login?SideParams=abc def";
  }
  // A non-empty cookie argument adds a Cookie line after the fixed headers; the earlier tests pass
  // an empty one and get no Cookie line.
  EXPECT_EQ(BuildNextRequest(state, channel.get(), "127.0.0.1", "FILTERSESSIONID=f1; INFOSESSIONID=i2"),
            "Get /Login?SideParams=abc def HTTP/1.1\r\n" + kHeaders +
                "Cookie: FILTERSESSIONID=f1; INFOSESSIONID=i2\r\n"
                "\r\n");
}

TEST_F(RequestComposerTest, AClientWithoutARecordSendsAnEmptyPath) {
  auto stranger = DnMake<TFakeChannel>();
  // A channel that was never added still gets a full request, with an empty path, hence the two
  // blanks after "Get"; login-link mode changes nothing for it.
  EXPECT_EQ(BuildNextRequest(state, stranger.get(), "127.0.0.1", ""), "Get  HTTP/1.1\r\n" + kHeaders + "\r\n");
  state.Settings.LoginLinkMode = true;
  EXPECT_EQ(BuildRequestPath(state, stranger.get()), "");
}

TEST_F(RequestComposerTest, TheHostLineTakesThePortConvertedAtStart) {
  state.Settings.ServerPort = 65535;
  // BuildRequestHeader stops before the blank line; the Host line joins the given address with
  // ServerPort, here the largest port, 65535.
  EXPECT_EQ(BuildRequestHeader(state, "/x", "127.0.0.5", ""),
            "Get /x HTTP/1.1\r\n"
            "Accept: Accept: */*\r\n"
            "User-Agent: Brannock Vanelink\r\n"
            "Host: 127.0.0.5:65535\r\n"
            "Connection: Keep-Alive\r\n"
            "Cache-Control: no-cache\r\n");
}

TEST_F(RequestComposerTest, PathsAreBuiltInsideTheWriteLockToo) {
  auto channel = NewClient();
  // The test holds the write lock across the call, so building the path must not lock ClientLock
  // again.
  std::unique_lock<TClientLock> write(state.ClientLock);
  // The comma, the quote and '=' are escaped, and the blank becomes '+': "0%2C%221%3Da+b%22".
  Rec(channel.get()).IdList = "0,\"1=a b\"";
  EXPECT_EQ(BuildRequestPath(state, channel.get()),
            "/ClientRegister?VER=3.8.6.0&UID=jdoe1&CID=PC%2D1"
            "&GUID=%7B0A1B2C3D%2D4E5F%2D4071%2D8293%2DA4B5C6D7E8F9%7D"
            "&Domain=CORP&OLI=&CV=&CH=&AC=&ID=0%2C%221%3Da+b%22");
}

}  // namespace
