// A connection the server is closing (the close fault after its answer) is still listed as
// waiting for pushes until its close completes; an info published in between must be
// neither sent nor counted as delivered or pushed.
#include <gtest/gtest.h>

#include <atomic>

#include "SimTestSupport.h"
#include "sim/SimCore.h"

namespace {

TEST(ClosingConnection, AnInfoPublishedWhileItClosesIsNeitherSentNorCounted) {
  std::atomic<double> now{0};
  RecordingOutput output;
  SimOptions o;
  o.delivery = DeliveryMode::OkThenPush;
  o.fault = FaultKind::Close;
  o.infoEverySeconds = 1;
  SimCore core(o, output, [&] { return now.load(); }, [] { return std::string("12.12.2026 09:05:07"); }, 42);
  SimConnection c;
  c.localAddress = "127.0.0.1";
  c.localPort = 800;
  core.Opened(c);
  ClientModel model;
  EXPECT_FALSE(core.Request(c, model.RegisterRequest()).keepReading);  // "OK", then the close
  ASSERT_EQ(output.sent[&c].size(), 1u);

  now = 1.0;
  core.Tick();  // publishes info 1 while the close is under way
  EXPECT_EQ(output.sent[&c].size(), 1u);
  SimCounters n = core.Snapshot();
  EXPECT_EQ(n.published, 1u);
  EXPECT_EQ(n.pushed, 0u);
  EXPECT_EQ(n.TotalDelivered(), 0u);
  EXPECT_EQ(n.answeredOk, 1u);

  core.Closed(c);
  n = core.Snapshot();
  EXPECT_EQ(n.open, 0u);
  EXPECT_EQ(n.pushed, 0u);
}

}  // namespace
