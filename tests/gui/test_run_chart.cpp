// The run's chart: the panel's series hold the figures they are given, the picture drawn
// offscreen is a real one, the window keeps a chart of its run under the memo, and the
// console's --chart writes the picture at the end of a run (or says it could not, exit 3).
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QChart>
#include <QImage>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "FixedReplyServer.h"
#include "GuiTestSupport.h"
#include "app/chart/ChartPicture.h"
#include "app/chart/RunChartPanel.h"
#include "app/gui/ChatForm.h"
#include "support/ChildProcess.h"

namespace {

using std::chrono::milliseconds;

// The process id in the name keeps test processes running at the same time from writing the same
// file; each caller removes the file once it has read it.
std::string TempPng(const std::string& name) {
  return ::testing::TempDir() + "lw-chart-" + name + "-" + std::to_string(::getpid()) + ".png";
}

// Only the client, OK and info counts are set; every other figure keeps the snapshot's default.
TDriverSnapshot Figures(size_t clients, uint32_t oks, uint32_t infos) {
  TDriverSnapshot s;
  s.Clients = clients;
  s.OkCount = oks;
  s.InfoCount = infos;
  return s;
}

// A picture with something on it: many colours, and no colour covering nearly all of it.
void ExpectDrawn(const QImage& image) {
  // Samples every second pixel in both directions; for an 800 by 600 picture that is 400 × 300 =
  // 120000 samples.
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      colours.insert(image.pixel(x, y));
      ++counts[image.pixel(x, y)];
    }
  int most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  EXPECT_GT(colours.size(), 20u);
  // One colour on 90% or more of the samples fails, so for 120000 samples the commonest colour
  // must cover fewer than 108000.
  EXPECT_LT(most, (image.width() / 2) * (image.height() / 2) * 9 / 10);
}

// Pixels of the picture within a few steps of colour.
int PixelsNear(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The distance is the sum of the three channel differences, with alpha ignored: (10,10,10)
      // against (14,14,14) gives 12, which is not near.
      const int distance = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                           std::abs(c.blue() - colour.blue());
      if (distance < 12) ++n;
    }
  return n;
}

// Three snapshots a second apart, then a latency histogram of five recordings in microseconds with
// its latest info id "7".
TRunChartData SampleRun() {
  TRunChartData data;
  data.Add(milliseconds(1000), Figures(40, 40, 0));
  data.Add(milliseconds(2000), Figures(100, 100, 100));
  data.Add(milliseconds(3000), Figures(100, 200, 200));
  TLatencyHistogram spread;
  for (uint64_t micros : {0, 300, 900, 1500, 4000}) spread.Record(micros);
  data.SetLatestInfo("7", spread);
  return data;
}

TEST(RunChart, SeriesHoldTheFiguresAndThePictureShowsThem) {
  TRunChartPanel panel;
  EXPECT_EQ(panel.ConnectedSeries()->count(), 0);
  EXPECT_EQ(panel.SpreadSeries()->count(), 0);

  const TRunChartData data = SampleRun();
  panel.ShowData(data);
  ASSERT_EQ(panel.ConnectedSeries()->count(), 3);
  ASSERT_EQ(panel.RepliesSeries()->count(), 3);
  // The expected replies grow by OK plus info between samples: 40 by the first second, then 200 −
  // 40 = 160, then 400 − 200 = 200.
  const double connected[] = {40, 100, 100}, replies[] = {40, 160, 200};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each point's x is its sample time in seconds, so 1000 ms gives 1.0.
    EXPECT_DOUBLE_EQ(panel.ConnectedSeries()->at(i).x(), i + 1.0);
    EXPECT_DOUBLE_EQ(panel.ConnectedSeries()->at(i).y(), connected[i]);
    EXPECT_DOUBLE_EQ(panel.RepliesSeries()->at(i).y(), replies[i]);
  }
  // Two axes: the clients on the left, the rate on the right, each series on its own.
  ASSERT_EQ(panel.ConnectedSeries()->attachedAxes().size(), 2);
  ASSERT_EQ(panel.RepliesSeries()->attachedAxes().size(), 2);
  // Different second axes show that the connected and replies series do not share a vertical
  // scale.
  EXPECT_NE(panel.ConnectedSeries()->attachedAxes()[1], panel.RepliesSeries()->attachedAxes()[1]);
  EXPECT_EQ(panel.ActivityChart()->axes(Qt::Vertical).size(), 2);

  ASSERT_EQ(panel.SpreadSeries()->count(), 5);
  // The first point counts one recording and the last counts all five, so the spread curve is
  // cumulative, ending at x 4.0 for the 4000 µs recording.
  EXPECT_DOUBLE_EQ(panel.SpreadSeries()->at(0).y(), 1);
  EXPECT_DOUBLE_EQ(panel.SpreadSeries()->at(4).x(), 4.0);
  EXPECT_DOUBLE_EQ(panel.SpreadSeries()->at(4).y(), 5);
  EXPECT_TRUE(panel.SpreadChart()->title().contains("info 7")) << panel.SpreadChart()->title().toStdString();

  const std::string png = TempPng("panel");
  // An empty string means the picture was written; any other string is the reason it was not.
  ASSERT_EQ(WriteChartPicture(data, png), "");
  const QImage image(QString::fromStdString(png));
  // The file is removed before the assertions, so a failing check leaves no picture behind.
  std::remove(png.c_str());
  ASSERT_EQ(image.size(), QSize(kChartPictureWidth, kChartPictureHeight));
  ExpectDrawn(image);
  // The spread's colour is on no axis: its pixels are the curve's.
  EXPECT_GT(PixelsNear(image, panel.SpreadSeries()->pen().color()), 50);
}

TEST(RunChart, PictureThatCannotBeWrittenSaysWhy) {
  // /dev/full fails the write itself, while the missing folder fails when the file is opened; both
  // must come back with a reason.
  EXPECT_NE(WriteChartPicture(SampleRun(), "/dev/full"), "");
  EXPECT_NE(WriteChartPicture(SampleRun(), ::testing::TempDir() + "no-such-folder/chart.png"), "");
}

TEST(RunChart, WindowChartsItsRunUnderTheMemo) {
  // Hold keeps each client open after its info, so the connected count settles at 4.
  guitest::TFixedReplyServer server(guitest::TFixedReplyServer::TAfterInfo::Hold);
  TSettingsValues settings = DefaultSettingsValues();
  settings.ServerAddresses = "127.0.0.1";
  settings.ServerPort = std::to_string(server.Port());
  settings.ConnectionCount = "4";
  TChatForm form(settings);
  form.show();
  ASSERT_TRUE(guitest::WaitUntil([&] { return form.ChartPanel->isVisible(); }));
  // The chart's top edge may not lie above the memo's bottom edge.
  EXPECT_GE(form.ChartPanel->geometry().top(), form.mmInfo->geometry().bottom());
  EXPECT_EQ(form.ChartPanel->ConnectedSeries()->count(), 0);

  guitest::Click(form.BtStartStop);
  ASSERT_TRUE(guitest::WaitUntil([&] {
    const QLineSeries* connected = form.ChartPanel->ConnectedSeries();
    return connected->count() >= 1 && connected->at(connected->count() - 1).y() == 4;
  })) << form.ChartPanel->ConnectedSeries()->count() << " points";
  const int points = form.ChartPanel->ConnectedSeries()->count();
  EXPECT_EQ(form.ChartPanel->RepliesSeries()->count(), points);
  guitest::Click(form.BtStartStop);
  // Stopped, the chart keeps the run it showed.
  QTest::qWait(700);
  // After Stop the series may gain points but keeps every earlier one, so the point that showed 4
  // still shows 4.
  EXPECT_GE(form.ChartPanel->ConnectedSeries()->count(), points);
  EXPECT_EQ(form.ChartPanel->ConnectedSeries()->at(points - 1).y(), 4);
}

// The environment variable unset while it lives, restored after.
class TUnsetVariable {
public:
  // The old value is stored only when the variable was set, so the destructor restores only
  // variables that existed.
  explicit TUnsetVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
    ::unsetenv(name);
  }
  ~TUnsetVariable() {
    if (value_) ::setenv(name_, value_->c_str(), 1);
  }

private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(ConsoleChart, ShortRunWritesThePictureWithoutADisplay) {
  TSimServer sim({"--info-every", "0.5"});
  // With all three unset the child has no display, so the picture must be drawn offscreen.
  const TUnsetVariable display("DISPLAY"), wayland("WAYLAND_DISPLAY"), platform("QT_QPA_PLATFORM");
  const std::string png = TempPng("run");
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c",
                                                    "20", "-d", "2500ms", "--quiet", "--chart", png});
  // Output and errors are printed with the exit code to show why a run failed.
  ASSERT_EQ(p.Wait(60), 0) << p.Out() << p.Err();
  EXPECT_NE(p.Out().find("=== final"), std::string::npos) << p.Out();
  const QImage image(QString::fromStdString(png));
  std::remove(png.c_str());
  ASSERT_EQ(image.size(), QSize(kChartPictureWidth, kChartPictureHeight)) << p.Err();
  ExpectDrawn(image);
}

TEST(ConsoleChart, PictureThatCannotBeWrittenEndsWithCode3AfterTheSummary) {
  TSimServer sim({});
  // Named like a picture, so the option is taken; every write to it fails.
  const std::string full = TempPng("full");
  // A link to /dev/full keeps the .png name, so the option is accepted, while every write fails
  // with no space left.
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  TChildProcess p(ProgramFolder() + "/loadwright", {"--headless", "--server", "127.0.0.1", "--port", sim.Port(), "-c",
                                                    "5", "-d", "300ms", "--quiet", "--chart", full});
  const int code = p.Wait(60);
  // The link is removed before the checks, so a failing check does not leave it behind.
  std::remove(full.c_str());
  EXPECT_EQ(code, 3) << p.Out() << p.Err();
  EXPECT_NE(p.Out().find("=== final"), std::string::npos) << p.Out();
  // The message ends with the system's text for the failed write, here the one for a full device.
  EXPECT_NE(p.Err().find("loadwright: cannot write the chart to '" + full + "': No space left on device"),
            std::string::npos)
      << p.Err();
}

}  // namespace
