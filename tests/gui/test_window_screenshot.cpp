// A picture of the running window for people to look at: the window runs a short test and
// is grabbed once replies, an info and the chart's first samples are on show. By default it runs against the test's
// own loopback server and saves window.png in the working directory;
// LW_SCREENSHOT_SERVER_PORT points it at a server already listening on 127.0.0.1 (the
// simulated server, see scripts/window-screenshot.sh), LW_SCREENSHOT_FILE names the file,
// LW_SCREENSHOT_CLIENTS sets the connection count and LW_SCREENSHOT_INFOS the number of
// memo lines to wait for.
#include <cstdlib>
#include <memory>
#include <optional>

#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "FixedReplyServer.h"
#include "GuiTestSupport.h"
#include "app/chart/RunChartPanel.h"
#include "app/gui/ChatForm.h"

namespace {

std::string Environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

TEST(WindowScreenshot, RunningWindowIsSavedAsPng) {
  std::optional<guitest::TFixedReplyServer> ownServer;
  std::string port = Environment("LW_SCREENSHOT_SERVER_PORT", "");
  if (port.empty()) port = std::to_string(ownServer.emplace().Port());
  const std::string file = Environment("LW_SCREENSHOT_FILE", "window.png");

  TSettingsValues settings = DefaultSettingsValues();
  settings.ServerAddresses = "127.0.0.1";
  settings.ServerPort = port;
  settings.ConnectionCount = Environment("LW_SCREENSHOT_CLIENTS", "50");
  const int infos = std::stoi(Environment("LW_SCREENSHOT_INFOS", "1"));
  TChatForm form(settings);
  form.show();
  guitest::Click(form.BtStartStop);
  ASSERT_EQ(form.BtStartStop->text(), "Stop") << form.windowTitle().toStdString();
  ASSERT_TRUE(guitest::WaitUntil([&] {
    return guitest::FirstNumber(form.lbOKs) > 0 && form.mmInfo->document()->blockCount() >= infos &&
           !form.mmInfo->toPlainText().isEmpty() &&
           !form.Label4->text().endsWith(QStringLiteral(" 0 ms")) && form.ChartPanel->ConnectedSeries()->count() >= 2;
  })) << form.Label4->text().toStdString() << " / " << form.lbOKs->text().toStdString() << " / "
      << form.mmInfo->document()->blockCount() << " memo lines / "
      << form.ChartPanel->ConnectedSeries()->count() << " chart samples";

  const QPixmap picture = form.grab();
  guitest::Click(form.BtStartStop);
  EXPECT_EQ(form.BtStartStop->text(), "Start");

  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), form.size());
  ASSERT_TRUE(picture.save(QString::fromStdString(file), "PNG")) << file;
  EXPECT_EQ(QImage(QString::fromStdString(file)).size(), picture.size());
}

}  // namespace
