// Settings the driver cannot use are refused at Start in a message box; errors while a test
// runs, and any exception an event handler lets out, end in the window's caption.
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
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
  const char* field;  // the field the message names
};

void PrintTo(const BadStart& c, std::ostream* out) { *out << c.what; }

class StartWithBadSettings : public ::testing::TestWithParam<BadStart> {};

// A setting the run cannot use is refused at Start in a message box that names its field:
// the test does not start, the button stays Start, the caption stays the window's own.
TEST_P(StartWithBadSettings, AreRefusedInAMessageBoxNamingTheFieldAndNothingStarts) {
  const BadStart& c = GetParam();
  TChatForm form;
  std::vector<QString> told;
  form.Notify = [&](const QString& title, const QString& text) { told.push_back(title + ": " + text); };
  form.EdClientIP->setText(QString::fromLatin1(c.addresses));
  form.EdClientPort->setText(QString::fromLatin1(c.port));
  form.EdMessage->setText(QString::fromLatin1(c.count));
  form.show();

  guitest::Click(form.BtStartStop);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].startsWith(QStringLiteral("Cannot start the test: ") + QLatin1String(c.field))) << told[0].toStdString();
  EXPECT_EQ(form.windowTitle(), "Vanehub Loadwright");
  EXPECT_EQ(form.BtStartStop->text().trimmed(), "Start");
  EXPECT_TRUE(form.edUsername->isEnabled());
  EXPECT_FALSE(form.MakeTimer->isActive());
  EXPECT_FALSE(form.Driver().Running());
  EXPECT_TRUE(form.Driver().AllComponentsInactive());
  EXPECT_FALSE(form.BtSaveReport->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Window, StartWithBadSettings,
    ::testing::Values(BadStart{"EmptyAddress", "", "1", "3", "Server address ''"},
                      BadStart{"AddressIsNoAddressOrName", "300.1.1.1", "1", "3", "Server address '300.1.1.1'"},
                      BadStart{"NameDoesNotResolve", "nowhere.invalid", "1", "3", "cannot resolve the server name 'nowhere.invalid'"},
                      BadStart{"CountNotANumber", "127.0.0.1", "1", "abc", "Connection count 'abc'"},
                      BadStart{"NoClient", "127.0.0.1", "1", "0", "Connection count '0'"},
                      BadStart{"PortNotANumber", "127.0.0.1", "80x", "3", "Server port '80x'"},
                      BadStart{"PortTooLarge", "127.0.0.1", "70000", "3", "Server port '70000'"}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.what); });

// Without a notifier of the test's, the refusal is a real message box: modal, closed here
// as a user would, after which the window is idle as before.
TEST(StartWithBadSettingsBox, TheMessageBoxIsModalAndTheWindowStaysIdleAfterIt) {
  TChatForm form;
  form.EdClientIP->setText(QStringLiteral("127.0.0.1"));
  form.EdMessage->setText(QStringLiteral("abc"));
  form.show();
  QString shown;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->close();
    }
  });
  closer.start();
  guitest::Click(form.BtStartStop);
  closer.stop();
  EXPECT_TRUE(shown.startsWith("Connection count 'abc'")) << shown.toStdString();
  EXPECT_EQ(form.BtStartStop->text().trimmed(), "Start");
  EXPECT_FALSE(form.Driver().Running());
}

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
