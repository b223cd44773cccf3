// Start and Stop by clicking the button, against a loopback server: the button and the
// identity fields follow the state, the labels and the memo follow the test, and Stop
// leaves nothing running.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "FixedReplyServer.h"
#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"

namespace {

using guitest::FirstNumber;
using guitest::WaitUntil;

constexpr int kClients = 5;

class WindowAgainstServer : public ::testing::Test {
protected:
  WindowAgainstServer() {
    TSettingsValues settings = DefaultSettingsValues();
    settings.ServerAddresses = "127.0.0.1";
    settings.ServerPort = std::to_string(server.Port());
    settings.ConnectionCount = std::to_string(kClients);
    form = std::make_unique<TChatForm>(settings);
    form->show();
  }

  void ExpectIdentityEditable(bool editable) {
    EXPECT_EQ(form->edUsername->isEnabled(), editable);
    EXPECT_EQ(form->edComputername->isEnabled(), editable);
    EXPECT_EQ(form->edDomain->isEnabled(), editable);
  }

  void ClickStopAndExpectIdle() {
    guitest::Click(form->BtStartStop);
    // The Stop ran inside the click: everything is closed by now.
    EXPECT_EQ(form->BtStartStop->text(), "Start");
    EXPECT_TRUE(form->BtStartStop->isEnabled());
    ExpectIdentityEditable(true);
    EXPECT_FALSE(form->MakeTimer->isActive());
    EXPECT_FALSE(form->Driver().Running());
    EXPECT_EQ(form->Driver().ClientCount(), 0u);
    EXPECT_TRUE(form->Driver().AllComponentsInactive());
  }

  guitest::TFixedReplyServer server;
  std::unique_ptr<TChatForm> form;
};

TEST_F(WindowAgainstServer, StartRunsTheTestAndStopEndsIt) {
  guitest::Click(form->BtStartStop);
  EXPECT_EQ(form->windowTitle(), "Vanehub Loadwright");
  EXPECT_EQ(form->BtStartStop->text(), "Stop");
  ExpectIdentityEditable(false);
  EXPECT_TRUE(form->MakeTimer->isActive());
  EXPECT_TRUE(form->Driver().Running());

  // Every client gets the info, acknowledges it and gets "OK"; the status tick shows it.
  ASSERT_TRUE(WaitUntil([&] {
    return FirstNumber(form->lbOKs) >= kClients && FirstNumber(form->lbInfos) >= kClients &&
           FirstNumber(form->lbSent) >= 2 * kClients;
  })) << form->lbOKs->text().toStdString() << " / " << form->lbInfos->text().toStdString() << " / "
      << form->lbSent->text().toStdString();
  EXPECT_TRUE(form->Label4->text().startsWith("Connected: ")) << form->Label4->text().toStdString();
  EXPECT_TRUE(form->lbGot->text().startsWith("Got: ")) << form->lbGot->text().toStdString();
  EXPECT_TRUE(form->lbGot->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return form->mmInfo->toPlainText().startsWith("12: Alarm("); }))
      << form->mmInfo->toPlainText().toStdString();
  EXPECT_EQ(form->mmInfo->document()->blockCount(), 1);

  ClickStopAndExpectIdle();
  EXPECT_EQ(form->windowTitle(), "Vanehub Loadwright");
  // The labels keep their last figures until the next tick shows the zeroed counters.
  ASSERT_TRUE(WaitUntil([&] { return form->Label4->text() == "Connected: 0 in 0 ms"; }))
      << form->Label4->text().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return form->lbOKs->text() == guitest::IdleCounterText("OK"); }));
  EXPECT_EQ(form->lbInfos->text(), guitest::IdleCounterText("Infos"));
  EXPECT_EQ(form->lbSent->text(), guitest::IdleCounterText("Sent"));
  EXPECT_TRUE(form->mmInfo->toPlainText().isEmpty());
}

// The server closes nobody, but each client closes after its "OK": the ramp-up tick (5000 ms,
// here 100 ms) opens replacements, and a second Start after a Stop runs again from zero.
TEST_F(WindowAgainstServer, RampUpTickReplacesClosedClientsAndTheTestRestarts) {
  form->MakeTimer->setInterval(100);
  guitest::Click(form->BtStartStop);
  ASSERT_TRUE(WaitUntil([&] { return form->Driver().Snapshot().ConnectsMade > static_cast<uint64_t>(kClients); }))
      << "connects made: " << form->Driver().Snapshot().ConnectsMade;
  EXPECT_TRUE(form->MakeTimer->isActive());
  ClickStopAndExpectIdle();
  ASSERT_TRUE(WaitUntil([&] { return FirstNumber(form->lbOKs) == 0; })) << form->lbOKs->text().toStdString();

  const int64_t requestsBefore = server.Requests();
  guitest::Click(form->BtStartStop);
  EXPECT_EQ(form->BtStartStop->text(), "Stop");
  ASSERT_TRUE(WaitUntil([&] { return FirstNumber(form->lbOKs) >= kClients; })) << form->lbOKs->text().toStdString();
  EXPECT_GE(server.Requests(), requestsBefore + 2 * kClients);
  ClickStopAndExpectIdle();
}

// Closing the window in the middle of a test: the form stops the test on its way out and
// every connection is closed, also those the server holds open.
TEST(WindowClosing, DestroyingTheWindowWhileRunningClosesEveryClient) {
  guitest::TFixedReplyServer server(guitest::TFixedReplyServer::TAfterInfo::Hold);
  TSettingsValues settings = DefaultSettingsValues();
  settings.ServerAddresses = "127.0.0.1";
  settings.ServerPort = std::to_string(server.Port());
  settings.ConnectionCount = std::to_string(kClients);
  auto form = std::make_unique<TChatForm>(settings);
  form->show();
  guitest::Click(form->BtStartStop);
  ASSERT_TRUE(WaitUntil([&] { return server.Requests() == 2 * kClients && server.OpenConnections() == kClients; }))
      << server.Requests() << " requests, " << server.OpenConnections() << " open";
  ASSERT_TRUE(form->Driver().Running());
  form.reset();
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; })) << server.OpenConnections() << " still open";
}

}  // namespace
