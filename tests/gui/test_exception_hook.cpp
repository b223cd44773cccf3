// Errors end in the window's caption: settings the driver cannot use, clicked at Start, and
// any exception an event handler lets out.
#include <stdexcept>

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"

namespace {

struct BadStart {
  const char* what;
  const char* addresses;
  const char* port;
  const char* count;
  const char* caption;
};

void PrintTo(const BadStart& c, std::ostream* out) { *out << c.what; }

class StartWithBadSettings : public ::testing::TestWithParam<BadStart> {};

// Each error comes after Running flipped, so the window shows "Stop" and can be stopped.
TEST_P(StartWithBadSettings, MessageGoesToTheCaptionAndStopStillWorks) {
  const BadStart& c = GetParam();
  TChatForm form;
  form.EdClientIP->setText(QString::fromLatin1(c.addresses));
  form.EdClientPort->setText(QString::fromLatin1(c.port));
  form.EdMessage->setText(QString::fromLatin1(c.count));
  form.show();

  guitest::Click(form.BtStartStop);
  EXPECT_EQ(form.windowTitle(), c.caption);
  EXPECT_EQ(form.BtStartStop->text(), "Stop");
  EXPECT_FALSE(form.edUsername->isEnabled());
  EXPECT_FALSE(form.MakeTimer->isActive());
  EXPECT_EQ(form.Driver().ClientCount(), 0u);

  guitest::Click(form.BtStartStop);
  EXPECT_EQ(form.BtStartStop->text(), "Start");
  EXPECT_TRUE(form.edUsername->isEnabled());
  EXPECT_TRUE(form.Driver().AllComponentsInactive());
  // The caption keeps the message until the next error.
  EXPECT_EQ(form.windowTitle(), c.caption);
}

// Port 1 on loopback: nothing is ever connected, because the error comes first.
INSTANTIATE_TEST_SUITE_P(
    Window, StartWithBadSettings,
    ::testing::Values(BadStart{"EmptyAddress", "", "1", "3", "Division by zero"},
                      BadStart{"CountNotANumber", "127.0.0.1", "1", "abc", "'abc' is not a valid integer value"},
                      BadStart{"PortNotANumber", "127.0.0.1", "80x", "3", "'80x' is not a valid integer value"}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.what); });

// While a test runs, both timers read the target: a count that stops being a number shows
// up in the caption from the tick that read it, and the window stays usable.
TEST(ExceptionHook, TimerTickErrorReachesTheCaption) {
  TChatForm form;
  form.EdClientIP->setText(QStringLiteral("127.0.0.1"));
  form.EdClientPort->setText(QStringLiteral("1"));  // refused: clients come and go
  form.EdMessage->setText(QStringLiteral("2"));
  form.show();
  guitest::Click(form.BtStartStop);
  ASSERT_EQ(form.BtStartStop->text(), "Stop");
  form.EdMessage->setText(QStringLiteral("two"));
  EXPECT_TRUE(guitest::WaitUntil([&] { return form.windowTitle() == "'two' is not a valid integer value"; }))
      << form.windowTitle().toStdString();
  guitest::Click(form.BtStartStop);
  EXPECT_EQ(form.BtStartStop->text(), "Start");
  EXPECT_TRUE(form.Driver().AllComponentsInactive());
}

// An object whose event handler fails, standing for any handler the window does not guard
// itself.
class TFailingReceiver : public QObject {
public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(e);
  }
};

TEST(ExceptionHook, ApplicationCatchesWhatAnEventHandlerLetsOut) {
  TChatForm form;
  TFailingReceiver receiver;

  QEvent sent(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &sent));
  EXPECT_EQ(form.windowTitle(), "handler failed");

  form.setWindowTitle(QStringLiteral("Vanehub Loadwright"));
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  EXPECT_TRUE(guitest::WaitUntil([&] { return form.windowTitle() == "handler failed"; }));
}

}  // namespace
