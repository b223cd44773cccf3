// Lost clients by cause: which engine event and error number make which class, and that the
// driver's handlers count each lost client exactly once, whatever else its channel reports
// on the way out.
#include <gtest/gtest.h>

#include "FakeChannel.h"
#include "driver/ClientRecords.h"
#include "driver/LoadDriver.h"
#include "driver/ClientFigures.h"
#include "driver/LostClientRecords.h"
#include "driver/LostConnections.h"

namespace {

TEST(LossClasses, EventAndErrorNumberDecideTheClass) {
  struct Case {
    TLossEvent event;
    uint32_t code;
    bool badHeader;
    TLossClass expected;
  };
  const Case cases[] = {
      {TLossEvent::ConnectError, 10061, false, TLossClass::ConnectRefused},
      {TLossEvent::ConnectError, 10060, false, TLossClass::ConnectTimedOut},
      {TLossEvent::ConnectError, 10054, false, TLossClass::Reset},
      {TLossEvent::ConnectError, 10049, false, TLossClass::Other},
      {TLossEvent::SocketError, 10054, false, TLossClass::Reset},
      {TLossEvent::SocketError, 10053, false, TLossClass::Other},
      {TLossEvent::SocketError, 995, false, TLossClass::Other},
      // A timed-out read is no connect timeout.
      {TLossEvent::SocketError, 10060, false, TLossClass::Other},
      {TLossEvent::PeerClosed, 0, false, TLossClass::ClosedByServer},
      {TLossEvent::CloseError, 10054, false, TLossClass::Reset},
      {TLossEvent::CloseError, 10057, false, TLossClass::Other},
      // The driver's own close at the end of a dialogue loses nothing.
      {TLossEvent::Closed, 0, false, TLossClass::None},
      // Once a head could not be read, whatever ends the channel is the close for it.
      {TLossEvent::Closed, 0, true, TLossClass::BadHeader},
      {TLossEvent::CloseError, 10054, true, TLossClass::BadHeader},
      {TLossEvent::PeerClosed, 0, true, TLossClass::BadHeader},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyLoss(c.event, c.code, c.badHeader), c.expected)
        << static_cast<int>(c.event) << " " << c.code << " " << c.badHeader;
}

TEST(LossClasses, AClientClosedForItsStatusIsLostUnderTheStatusWhateverEndsIt) {
  for (TLossEvent event : {TLossEvent::Closed, TLossEvent::PeerClosed, TLossEvent::SocketError, TLossEvent::CloseError})
    EXPECT_EQ(ClassifyLoss(event, 10054, false, false, 503), TLossClass::HttpStatus) << static_cast<int>(event);
  // A head that could not be read at all outweighs a status read earlier.
  EXPECT_EQ(ClassifyLoss(TLossEvent::Closed, 0, true, false, 503), TLossClass::BadHeader);
  TLostConnections lost;
  lost.Add(TLossClass::HttpStatus, 503);
  lost.Add(TLossClass::HttpStatus, 503);
  lost.Add(TLossClass::HttpStatus, 404);
  lost.Add(TLossClass::NoSocket, 10024);
  EXPECT_EQ(lost.HttpStatus, 3u);
  EXPECT_EQ(lost.HttpStatusByCode, (std::map<uint32_t, uint32_t>{{404, 1}, {503, 2}}));
  EXPECT_EQ(lost.NoSocket, 1u);
  EXPECT_TRUE(lost.OtherByCode.empty());
  EXPECT_EQ(lost.Total(), 4u);
  EXPECT_EQ(LostCausesText(lost), "no socket 1, HTTP 404: 1, HTTP 503: 2");
  EXPECT_EQ(LostCausesText(TLostConnections{}), "none");
}

TEST(LossClasses, CountsAddUpAndOtherErrorsKeepTheirNumbers) {
  TLostConnections lost;
  for (TLossClass c : {TLossClass::ConnectRefused, TLossClass::ConnectTimedOut, TLossClass::Reset, TLossClass::Reset,
                       TLossClass::ClosedByServer, TLossClass::BadHeader, TLossClass::None})
    lost.Add(c, 0);
  lost.Add(TLossClass::Other, 10053);
  lost.Add(TLossClass::Other, 995);
  lost.Add(TLossClass::Other, 10053);
  EXPECT_EQ(lost.ConnectRefused, 1u);
  EXPECT_EQ(lost.ConnectTimedOut, 1u);
  EXPECT_EQ(lost.Reset, 2u);
  EXPECT_EQ(lost.ClosedByServer, 1u);
  EXPECT_EQ(lost.BadHeader, 1u);
  EXPECT_EQ(lost.Other, 3u);
  EXPECT_EQ(lost.OtherByCode, (std::map<uint32_t, uint32_t>{{995, 1}, {10053, 2}}));
  EXPECT_EQ(lost.Total(), 9u);
}

// The driver's handlers called as the engine calls them, with fake channels; the requestors
// stay off, so no close is issued (the channels say they are closed already).
class LostClientsTest : public ::testing::Test {
protected:
  IDnChannel* NewClient() {
    channels.push_back(DnMake<TFakeChannel>());
    channels.back()->closed_ = true;
    AddClient(driver.State(), channels.back().get(), "127.0.0.1");
    return channels.back().get();
  }

  TFixedSettingsSource settings;
  TLoadDriver driver{settings};
  std::vector<TDnPtr<TFakeChannel>> channels;
};

TEST_F(LostClientsTest, EachHandlerCountsItsClientOnceAndLaterEventsOfTheChannelNothing) {
  IDnChannel* refused = NewClient();
  IDnChannel* reset = NewClient();
  IDnChannel* dropped = NewClient();
  IDnChannel* failedClose = NewClient();
  IDnChannel* finished = NewClient();
  IDnChannel* badHead = NewClient();
  IDnChannel* refusedByStatus = NewClient();

  driver.TcpConnecterError(nullptr, refused, nullptr, 10061);
  driver.TcpRequestorError(nullptr, reset, nullptr, 10054);
  // The brutal close after an error makes the channel's other requests fail as aborted.
  driver.TcpRequestorError(nullptr, reset, nullptr, 995);
  driver.TcpRequestorClose(nullptr, reset, nullptr);
  driver.TcpRequestorClientClose(nullptr, dropped, nullptr);
  driver.TcpRequestorCloseError(nullptr, failedClose, nullptr, 10057);
  driver.TcpRequestorClose(nullptr, finished, nullptr);
  MarkBadHeader(driver.State(), driver.Counters().Lost, badHead);
  driver.TcpRequestorClose(nullptr, badHead, nullptr);
  MarkHttpStatus(driver.State(), driver.Counters().Lost, refusedByStatus, 503);
  driver.TcpRequestorClientClose(nullptr, refusedByStatus, nullptr);

  EXPECT_EQ(driver.ClientCount(), 0u);
  const TLostConnections lost = driver.Snapshot().Lost;
  EXPECT_EQ(lost.ConnectRefused, 1u);
  EXPECT_EQ(lost.Reset, 1u);
  EXPECT_EQ(lost.ClosedByServer, 1u);
  EXPECT_EQ(lost.BadHeader, 1u);
  EXPECT_EQ(lost.Other, 1u);
  EXPECT_EQ(lost.OtherByCode, (std::map<uint32_t, uint32_t>{{10057, 1}}));
  EXPECT_EQ(lost.HttpStatusByCode, (std::map<uint32_t, uint32_t>{{503, 1}}));
  EXPECT_EQ(lost.Total(), 6u);  // the finished dialogue is no loss

  // A Stop zeroes them with the other statistics.
  driver.StopEngine();
  EXPECT_EQ(driver.Snapshot().Lost.Total(), 0u);
  EXPECT_TRUE(driver.Snapshot().Lost.OtherByCode.empty());
}

TEST_F(LostClientsTest, OnlyClientsWhoseConnectCompletedCountAsConnected) {
  IDnChannel* first = NewClient();
  IDnChannel* second = NewClient();
  IDnChannel* third = NewClient();
  const auto figures = [&] {
    const TDriverSnapshot s = driver.Snapshot();
    return std::make_pair(s.Clients, s.Connecting);
  };
  EXPECT_EQ(figures(), std::make_pair(size_t{0}, size_t{3}));
  // The first request cannot go out (the requestor is off): the connect has completed all the same.
  driver.TcpConnecterConnect(nullptr, first, nullptr, "127.0.0.1", 800);
  driver.TcpConnecterConnect(nullptr, second, nullptr, "127.0.0.1", 800);
  EXPECT_EQ(figures(), std::make_pair(size_t{2}, size_t{1}));
  driver.TcpConnecterError(nullptr, third, nullptr, 10061);
  driver.TcpRequestorClientClose(nullptr, first, nullptr);
  EXPECT_EQ(figures(), std::make_pair(size_t{1}, size_t{0}));
  driver.StatusTick();
  EXPECT_EQ(driver.Status().Connected, "Connected: 1 in 0 ms");  // the window's label, as it always was
  EXPECT_EQ(driver.Status().Established, "Connected: 1 in 0 ms");
  EXPECT_EQ(driver.Status().Figures,
            "Established: 1, connecting: 0, lost: 2 (connect refused 1, closed by server 1), unnamed infos: 0");
  // A connect reported twice (it cannot be, but a count must not drift) counts once.
  driver.TcpConnecterConnect(nullptr, second, nullptr, "127.0.0.1", 800);
  EXPECT_EQ(figures(), std::make_pair(size_t{1}, size_t{0}));
  driver.TcpRequestorClose(nullptr, second, nullptr);
  EXPECT_EQ(figures(), std::make_pair(size_t{0}, size_t{0}));
}

TEST_F(LostClientsTest, AClientClosedForAFailureIsLostAtOnceAndNeitherConnectedNorConnectingWhileItCloses) {
  IDnChannel* failing = NewClient();
  IDnChannel* healthy = NewClient();
  driver.TcpConnecterConnect(nullptr, failing, nullptr, "127.0.0.1", 800);
  driver.TcpConnecterConnect(nullptr, healthy, nullptr, "127.0.0.1", 800);
  MarkHttpStatus(driver.State(), driver.Counters().Lost, failing, 503);
  // Its graceful close may drain for seconds: the loss is counted now, under the status.
  TDriverSnapshot s = driver.Snapshot();
  EXPECT_EQ(s.Clients, 1u);
  EXPECT_EQ(s.Connecting, 0u);
  EXPECT_EQ(s.Lost.Total(), 1u);
  EXPECT_EQ(s.Lost.HttpStatusByCode, (std::map<uint32_t, uint32_t>{{503, 1}}));
  // Whatever else befalls it, and however its close ends, it is lost once.
  MarkBadHeader(driver.State(), driver.Counters().Lost, failing);
  driver.TcpRequestorClientClose(nullptr, failing, nullptr);
  s = driver.Snapshot();
  EXPECT_EQ(s.Lost.Total(), 1u);
  EXPECT_EQ(s.Lost.BadHeader + s.Lost.ClosedByServer, 0u);
  EXPECT_EQ(s.Clients, 1u);
  EXPECT_EQ(s.Connecting, 0u);
  EXPECT_EQ(driver.ClientCount(), 1u);
}

TEST_F(LostClientsTest, AConnectErrorForAClientAlreadyGoneCountsNothing) {
  IDnChannel* channel = NewClient();
  RemoveClient(driver.State(), channel);
  driver.TcpConnecterError(nullptr, channel, nullptr, 10061);
  EXPECT_EQ(driver.Snapshot().Lost.Total(), 0u);
  // Marking a client that has no record is harmless too.
  MarkBadHeader(driver.State(), driver.Counters().Lost, channel);
  EXPECT_EQ(driver.ClientCount(), 0u);
}

}  // namespace
