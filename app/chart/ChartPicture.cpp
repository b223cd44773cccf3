#include "app/chart/ChartPicture.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPixmap>

#include "app/chart/RunChartPanel.h"

namespace {

QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform chats on stderr (runtime folder, window hints) in the middle of the
// console's summary; only what stops the drawing is worth passing on.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if ((type == QtCriticalMsg || type == QtFatalMsg) && gPreviousHandler != nullptr)
    gPreviousHandler(type, context, message);
}

class TQuietQt {
public:
  TQuietQt() { gPreviousHandler = qInstallMessageHandler(QuietHandler); }
  ~TQuietQt() { qInstallMessageHandler(gPreviousHandler); }
};

// The encoded picture, or an empty array when it could not be drawn.
QByteArray DrawPng(const TRunChartData& data) {
  TRunChartPanel panel;
  panel.setAttribute(Qt::WA_DontShowOnScreen);
  panel.resize(kChartPictureWidth, kChartPictureHeight);
  panel.ShowData(data);
  panel.show();
  QCoreApplication::processEvents();
  const QImage image = panel.grab().toImage();
  QByteArray png;
  QBuffer buffer(&png);
  if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
  return png;
}

}  // namespace

std::string WriteChartPicture(const TRunChartData& data, const std::string& path) {
  TQuietQt quiet;
  static int argc = 1;
  static char name[] = "loadwright";
  static char* argv[] = {name, nullptr};
  std::optional<QApplication> ownApplication;
  if (QCoreApplication::instance() == nullptr) {
    // Never a real screen: the picture is the same with or without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ownApplication.emplace(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return "the program's application object cannot draw widgets";
  }
  const QByteArray png = DrawPng(data);
  if (png.isEmpty()) return "the chart could not be drawn";
  // Written like the report, so a full disk shows when the file is closed.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(png.constData(), png.size());
  file.close();
  if (!file) return errno != 0 ? std::strerror(errno) : "the file could not be written";
  return {};
}
