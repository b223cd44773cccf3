// The run's figures panel and Save report: the panel follows the run, keeps its final
// figures after Stop under a caption that says so while the old labels go back to zero, and
// Save report writes the console's JSON report, key for key the shape --json writes.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "FixedReplyServer.h"
#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"
#include "app/gui/RunFiguresPanel.h"
#include "support/ChildProcess.h"
#include "support/HttpFetch.h"
#include "support/JsonRead.h"
#include "support/LoopbackPort.h"
#include "support/TestFiles.h"

namespace {

using guitest::WaitUntil;

constexpr int kClients = 3;

// A folder of its own for the test's files, removed with them.
struct TScratchDir {
  TScratchDir() {
    char pattern[] = "/tmp/lw-window-report-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) root = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  std::string root;
};

// Every key path of a document ("/counters/clients", "/infos[]/id"): its shape, whatever
// the values.
void KeyPaths(const TJson& j, const std::string& at, std::set<std::string>& out) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      out.insert(at + "/" + key);
      KeyPaths(value, at + "/" + key, out);
    }
  } else if (j.is_array()) {
    for (const auto& value : j) KeyPaths(value, at + "[]", out);
  }
}

std::set<std::string> KeyPaths(const TJson& j) {
  std::set<std::string> out;
  KeyPaths(j, "", out);
  return out;
}

// The latency line of one distribution in the panel: "reply  -  -  ...  0".
std::string LatencyLine(const TChatForm& form, const char* metric) {
  for (const QString& line : form.FiguresPanel->Latency->text().split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String(metric) + QLatin1Char(' '))) return line.simplified().toStdString();
  return {};
}

class WindowReport : public ::testing::Test {
protected:
  WindowReport() {
    TSettingsValues settings = DefaultSettingsValues();
    settings.ServerAddresses = "127.0.0.1";
    settings.ServerPort = std::to_string(server.Port());
    settings.ConnectionCount = std::to_string(kClients);
    form = std::make_unique<TChatForm>(settings);
    form->Notify = [this](const QString& title, const QString& text) { told.push_back(title + ": " + text); };
    form->show();
  }

  // The server answers each client's first request with an info and holds the second: the
  // clients stay, and the figures stand still once all have had their info.
  guitest::TFixedReplyServer server{guitest::TFixedReplyServer::TAfterInfo::Hold};
  std::unique_ptr<TChatForm> form;
  std::vector<QString> told;
  TScratchDir dir;
};

TEST_F(WindowReport, ThePanelKeepsTheFinalFiguresAfterStopAndSaveReportWritesTheConsolesShape) {
  EXPECT_EQ(form->FiguresPanel->title(), TRunFiguresPanel::kIdleCaption);
  EXPECT_FALSE(form->BtSaveReport->isEnabled());
  EXPECT_EQ(form->SaveReport(dir.Path("early.json")), "no test has run yet");

  guitest::Click(form->BtStartStop);
  ASSERT_EQ(form->BtStartStop->text(), "Stop") << form->windowTitle().toStdString();
  EXPECT_EQ(form->FiguresPanel->title(), TRunFiguresPanel::kRunningCaption);
  EXPECT_TRUE(form->BtSaveReport->isEnabled());
  const std::string established = "Established: " + std::to_string(kClients) + ", connecting: 0, lost: 0";
  ASSERT_TRUE(WaitUntil([&] {
    return form->lbClients->text().startsWith(QString::fromStdString(established)) &&
           LatencyLine(*form, "first_reply").ends_with(" " + std::to_string(kClients)) &&
           server.Requests() == 2 * kClients;
  })) << form->lbClients->text().toStdString() << "\n" << form->FiguresPanel->Latency->text().toStdString();
  EXPECT_TRUE(LatencyLine(*form, "connect").ends_with(" " + std::to_string(kClients))) << LatencyLine(*form, "connect");
  // Nothing timed yet: no figure that could pass for a time.
  EXPECT_EQ(LatencyLine(*form, "publish_to_arrival"), "publish_to_arrival - - - - - 0");

  // A report of the run still going.
  const std::string during = dir.Path("during.json");
  ASSERT_EQ(form->SaveReport(during), "");
  EXPECT_EQ(ParseJson(testsupport::ReadFile(during)).at("stop_reason"), "running");

  const QString clientsAtStop = form->lbClients->text();
  const QString latencyAtStop = form->FiguresPanel->Latency->text();
  guitest::Click(form->BtStartStop);
  ASSERT_EQ(form->BtStartStop->text(), "Start");
  EXPECT_EQ(form->FiguresPanel->title(), TRunFiguresPanel::kFinalCaption);
  // The labels go back to zero at the next tick; the panel keeps the run's last figures.
  ASSERT_TRUE(WaitUntil([&] { return form->lbOKs->text() == guitest::IdleCounterText("OK"); }));
  ASSERT_TRUE(WaitUntil([&] { return form->Label4->text() == "Connected: 0 in 0 ms"; }))
      << form->Label4->text().toStdString();
  QTest::qWait(1200);  // ticks that would overwrite the panel, were it not kept
  EXPECT_EQ(form->lbClients->text(), clientsAtStop);
  EXPECT_EQ(form->FiguresPanel->Latency->text(), latencyAtStop);
  EXPECT_EQ(form->FiguresPanel->title(), TRunFiguresPanel::kFinalCaption);

  // Save report through its button, with the file dialog's answer given.
  const std::string saved = dir.Path("window.json");
  form->AskReportPath = [&] { return QString::fromStdString(saved); };
  guitest::Click(form->BtSaveReport);
  EXPECT_TRUE(told.empty()) << told.front().toStdString();
  const TJson window = ParseJson(testsupport::ReadFile(saved));
  EXPECT_EQ(window.at("stop_reason"), "stop");
  EXPECT_EQ(window.at("settings").at("connections"), kClients);
  EXPECT_EQ(window.at("counters").at("clients"), kClients);
  EXPECT_EQ(window.at("counters").at("info_count"), kClients);
  EXPECT_EQ(window.at("latency").at("first_reply_ms").at("count"), kClients);
  EXPECT_EQ(window.at("errors").at("total"), 0);
  ASSERT_EQ(window.at("infos").size(), 1u);
  EXPECT_EQ(window.at("infos")[0].at("id"), 12);

  // The console's report of the same load against the same server.
  const std::string console = dir.Path("console.json");
  TChildProcess run(Loadwright(), {"--headless", "--server", "127.0.0.1", "--port", std::to_string(server.Port()), "-c",
                                   std::to_string(kClients), "-d", "2s", "--quiet", "--json", console});
  ASSERT_EQ(run.Wait(60), 0) << run.Ending() << "\n" << run.Err();
  EXPECT_EQ(KeyPaths(window), KeyPaths(ParseJson(testsupport::ReadFile(console))));
}

TEST_F(WindowReport, AReportThatCannotBeWrittenIsToldInAMessageBox) {
  guitest::Click(form->BtStartStop);
  ASSERT_EQ(form->BtStartStop->text(), "Stop");
  guitest::Click(form->BtStartStop);
  const std::string nowhere = dir.Path("no-such-folder/report.json");
  form->AskReportPath = [&] { return QString::fromStdString(nowhere); };
  guitest::Click(form->BtSaveReport);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].startsWith("Save report: Cannot write the report to '" + QString::fromStdString(nowhere) + "': "))
      << told[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  // A dialog answered with Cancel saves nothing and says nothing.
  form->AskReportPath = [] { return QString(); };
  guitest::Click(form->BtSaveReport);
  EXPECT_EQ(told.size(), 1u);
}

// The window serves the same /metrics as the console: the run's figures while it runs, its
// final ones after Stop, said by loadwright_run_active.
TEST_F(WindowReport, MetricsFollowTheRunAndKeepItsFinalFiguresAfterStop) {
  const uint16_t port = testsupport::UnusedLoopbackPort(true);
  ASSERT_NE(port, 0);
  form->ServeMetrics({"127.0.0.1", port});
  const auto page = [&] { return testsupport::Exchange(port, "GET /metrics HTTP/1.1\r\n\r\n"); };
  EXPECT_NE(page().find("\nloadwright_run_active 0\n"), std::string::npos);

  guitest::Click(form->BtStartStop);
  const std::string established = "\nloadwright_clients{state=\"established\"} " + std::to_string(kClients) + "\n";
  ASSERT_TRUE(WaitUntil([&] {
    const std::string p = page();
    return p.find(established) != std::string::npos && p.find("\nloadwright_run_active 1\n") != std::string::npos;
  })) << page();
  guitest::Click(form->BtStartStop);
  QTest::qWait(700);  // a status tick after the Stop, which must not zero the page
  const std::string final = page();
  EXPECT_NE(final.find("\nloadwright_run_active 0\n"), std::string::npos) << final;
  EXPECT_NE(final.find(established), std::string::npos) << final;
  EXPECT_NE(final.find("\nloadwright_connect_seconds_count " + std::to_string(kClients) + "\n"), std::string::npos)
      << final;
}

}  // namespace
