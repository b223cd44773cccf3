// The run's own publishes: the URL and body it sends, and how arrivals are matched with the
// publish of their id, also those that come before the publisher has heard which id it was.
#include <gtest/gtest.h>

#include "driver/PublishLedger.h"
#include "driver/PublishSettings.h"

namespace {

TEST(PublishUrl, OnlyPlainHttpToAnAddressOrANameIsTaken) {
  struct Case {
    const char* text;
    const char* host;  // empty: refused
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/publish", "127.0.0.1", 8080, "/publish"},
      {"http://127.0.0.1/publish?topic=a", "127.0.0.1", 80, "/publish?topic=a"},
      {"http://127.0.0.2:9000", "127.0.0.2", 9000, "/"},
      {"https://127.0.0.1/publish", "", 0, ""},
      {"127.0.0.1:8080/publish", "", 0, ""},
      {"http://localhost:8080/publish", "localhost", 8080, "/publish"},
      {"http://hub.example.com/p", "hub.example.com", 80, "/p"},
      {"http://[::1]:8080/publish", "[::1]", 8080, "/publish"},
      {"http://[::1]/publish", "[::1]", 80, "/publish"},
      {"http://[fd00::1:2]", "[fd00::1:2]", 80, "/"},
      {"http://::1:8080/publish", "", 0, ""},       // a bare IPv6 address reads as a port
      {"http://[::1/publish", "", 0, ""},
      {"http://[::1]8080/publish", "", 0, ""},
      {"http://[127.0.0.1]/publish", "", 0, ""},    // brackets hold IPv6 only
      {"http://[localhost]/publish", "", 0, ""},
      {"http://300.1.1.1/publish", "", 0, ""},      // no address, and all digits is no name
      {"http://bad_host!/publish", "", 0, ""},
      {"http://127.0.0.1:0/publish", "", 0, ""},
      {"http://127.0.0.1:65536/publish", "", 0, ""},
      {"http://127.0.0.1:80x/publish", "", 0, ""},
      {"http://127.0.0.1/a b", "", 0, ""},
      {"http://:8080/", "", 0, ""},
  };
  for (const Case& c : cases) {
    TPublishSettings s;
    const auto why = ReadPublishUrl(c.text, s);
    if (std::string(c.host).empty()) {
      EXPECT_TRUE(why) << c.text;
      continue;
    }
    ASSERT_FALSE(why) << c.text << ": " << *why;
    EXPECT_EQ(s.Host, c.host) << c.text;
    EXPECT_EQ(s.Port, c.port) << c.text;
    EXPECT_EQ(s.Path, c.path) << c.text;
  }
}

TEST(PublishBody, PlaceholdersAreFilledAndTheRestKept) {
  EXPECT_EQ(FillPublishBody("Info=Published by loadwright {seq},ID={id}", "lw1-3", 3, 0),
            "Info=Published by loadwright 3,ID=lw1-3");
  EXPECT_EQ(FillPublishBody("{\"at\":{now_ms},\"n\":{seq}} {id}{", "", 7, 1700000000123),
            "{\"at\":1700000000123,\"n\":7} {");
}

TEST(PublishLedger, ArrivalsBeforeTheIdIsKnownAreTimedOnceItIs) {
  TPublishLedger ledger;
  ledger.On = true;
  TInfoList infos;
  TLatencyHistogram all;
  // Two clients had the info before the publish's answer named its id.
  NoteInfoArrival(infos, "lw1-1", "A", TArrival{});
  MatchArrival(ledger, "lw1-1", infos.at("lw1-1"), 1'005'000, all);
  MatchArrival(ledger, "lw1-1", infos.at("lw1-1"), 1'007'000, all);
  EXPECT_EQ(all.Count(), 0u);
  NotePublish(ledger, infos, "lw1-1", 1'000'000, 1700000000000, all);
  EXPECT_EQ(all.Count(), 2u);
  EXPECT_TRUE(infos.at("lw1-1").WaitingArrivals.empty());
  EXPECT_EQ(infos.at("lw1-1").PublishedMs, 1700000000000);
  // A later arrival is timed as it comes; one of another id waits.
  MatchArrival(ledger, "lw1-1", infos.at("lw1-1"), 1'009'000, all);
  NoteInfoArrival(infos, "other", "B", TArrival{});
  MatchArrival(ledger, "other", infos.at("other"), 1'009'000, all);
  ASSERT_NE(infos.at("lw1-1").PublishToArrival, nullptr);
  EXPECT_EQ(infos.at("lw1-1").PublishToArrival->Count(), 3u);
  EXPECT_NEAR(static_cast<double>(infos.at("lw1-1").PublishToArrival->Max()), 9000, 90);
  EXPECT_EQ(all.Count(), 3u);
  EXPECT_EQ(infos.at("other").WaitingArrivals.size(), 1u);
  // A run that publishes nothing keeps nothing.
  TPublishLedger off;
  MatchArrival(off, "x", infos.at("other"), 1, all);
  EXPECT_EQ(infos.at("other").WaitingArrivals.size(), 1u);
}

}  // namespace
