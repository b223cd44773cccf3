#include "GuiTestSupport.h"

#include <memory>

#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include "app/gui/ExceptionHookApplication.h"
#include "platform/LocaleFormats.h"

namespace guitest {
namespace {

// One application for the whole test program, on the offscreen platform so the tests need
// no display; made before the first test and gone after the last.
class TOffscreenApplication : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<TExceptionHookApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

private:
  int argc_ = 1;
  char name_[9] = "test_gui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TExceptionHookApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const gApplication =
    ::testing::AddGlobalTestEnvironment(new TOffscreenApplication);

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, int limitMs) { return QTest::qWaitFor(condition, limitMs); }

int64_t FirstNumber(const QLabel* label) {
  static const QRegularExpression number(QStringLiteral("(\\d+)"));
  const QRegularExpressionMatch match = number.match(label->text());
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

QString IdleCounterText(const char* caption) {
  const char separator = platform::CurrentLocaleFormats().decimalSeparator;
  return QString::fromLatin1(caption) + QStringLiteral(": 0 - 0 bytes = 0") + QLatin1Char(separator) +
         QStringLiteral("00 MB");
}

}  // namespace guitest
