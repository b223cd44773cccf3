// The window's own line beside the labels: established, connecting and lost clients by
// cause. Against a server that answers every request with a 503 the labels show no OK and no
// info, and the line says why; after Stop the labels go back to zero and the line keeps the
// run's final figures.
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"
#include "app/gui/RunFiguresPanel.h"
#include "support/LyingServer.h"

namespace {

using guitest::WaitUntil;

TEST(WindowFigures, AFailingServerShowsItsLossesAndNoRepliesWhileTheLabelsKeepTheirTexts) {
  testsupport::TLyingServer server(testsupport::TLyingServer::TMode::Answer,
                                   testsupport::HttpAnswer("503 Service Unavailable", "busy"));
  TSettingsValues settings = DefaultSettingsValues();
  settings.ServerAddresses = "127.0.0.1";
  settings.ServerPort = std::to_string(server.Port());
  settings.ConnectionCount = "4";
  TChatForm form(settings);
  form.show();
  EXPECT_EQ(form.lbClients->text(), "Established: 0, connecting: 0, lost: 0, unnamed infos: 0");

  guitest::Click(form.BtStartStop);
  ASSERT_TRUE(WaitUntil([&] { return form.lbClients->text().contains("lost: 4 (HTTP 503: 4)"); }))
      << form.lbClients->text().toStdString();
  EXPECT_EQ(form.lbOKs->text(), guitest::IdleCounterText("OK"));
  EXPECT_EQ(form.lbInfos->text(), guitest::IdleCounterText("Infos"));
  EXPECT_TRUE(form.Label4->text().startsWith("Connected: ")) << form.Label4->text().toStdString();

  guitest::Click(form.BtStartStop);
  ASSERT_TRUE(WaitUntil([&] { return form.Label4->text() == "Connected: 0 in 0 ms"; })) << form.Label4->text().toStdString();
  EXPECT_TRUE(form.lbClients->text().contains("lost: 4 (HTTP 503: 4)")) << form.lbClients->text().toStdString();
  EXPECT_EQ(form.FiguresPanel->title(), TRunFiguresPanel::kFinalCaption);
}

}  // namespace
