// The window as it loads: every control under its name with the default it starts the test
// with, the timers, and the form reading its controls when the driver asks.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"

namespace {

// findChild searches the form's descendants by type and objectName and returns null if none match.
// The EXPECT records the miss but still returns null, so each caller compares the result with the
// member pointer.
template <class T>
T* Control(TChatForm& form, const char* name) {
  T* control = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

TEST(ChatFormLoad, ControlsCarryTheirNamesAndDefaults) {
  TChatForm form;

  // The username, computer name and domain defaults come from DefaultSettingsValues, so the
  // expected texts follow whatever the host supplies.
  const TSettingsValues host = DefaultSettingsValues();
  struct Edit {
    const char* name;
    QLineEdit* member;
    std::string text;
  };
  for (const Edit& e : {Edit{"EdClientIP", form.EdClientIP, ""}, Edit{"EdClientPort", form.EdClientPort, "800"},
                        Edit{"EdMessage", form.EdMessage, "5000"},
                        Edit{"edLoginLink", form.edLoginLink,
                             "for example: /LoginLink?CID=0000000000000000003c0e0717&POWLANG=7"},
                        Edit{"edUsername", form.edUsername, host.UserName},
                        Edit{"edComputername", form.edComputername, host.ComputerName},
                        Edit{"edDomain", form.edDomain, host.Domain}}) {
    // Tags every failure inside this iteration with the control's name.
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Control<QLineEdit>(form, e.name), e.member);
    EXPECT_EQ(e.member->text().toStdString(), e.text);
    EXPECT_TRUE(e.member->isEnabled());
  }

  struct Box {
    const char* name;
    QCheckBox* member;
  };
  for (const Box& b : {Box{"cbLoginLink", form.cbLoginLink}, Box{"cbAnswer", form.cbAnswer}, Box{"cbTls", form.cbTls},
                       Box{"cbTlsInsecure", form.cbTlsInsecure}}) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(Control<QCheckBox>(form, b.name), b.member);
    EXPECT_FALSE(b.member->isChecked());
  }
  // The TLS boxes are what the driver reads at Start; the rest comes from the command line.
  EXPECT_FALSE(form.TlsSettings().On);
  form.cbTls->setChecked(true);
  form.cbTlsInsecure->setChecked(true);
  EXPECT_TRUE(form.TlsSettings().On);
  EXPECT_FALSE(form.TlsSettings().Verify);

  // The counters start at zero.
  struct Label {
    const char* name;
    QLabel* member;
    const char* text;
  };
  for (const Label& l : {Label{"lbOKs", form.lbOKs, "OK: 0"}, Label{"lbInfos", form.lbInfos, "Infos: 0"},
                         Label{"lbSent", form.lbSent, "Sent: 0"}, Label{"lbGot", form.lbGot, "Got: 0"}}) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(Control<QLabel>(form, l.name), l.member);
    EXPECT_EQ(l.member->text(), l.text);
  }
  // Of the counter labels, lbGot starts hidden while lbOKs shows.
  EXPECT_TRUE(form.lbGot->isHidden());
  EXPECT_FALSE(form.lbOKs->isHidden());

  EXPECT_EQ(Control<QPushButton>(form, "BtStartStop"), form.BtStartStop);
  EXPECT_TRUE(form.BtStartStop->isEnabled());

  EXPECT_EQ(Control<QPlainTextEdit>(form, "mmInfo"), form.mmInfo);
  EXPECT_TRUE(form.mmInfo->toPlainText().isEmpty());

  // ConTimer is already running at 500 ms when the form is built, whereas MakeTimer is stopped
  // with a 5000 ms interval.
  EXPECT_EQ(Control<QTimer>(form, "ConTimer"), form.ConTimer);
  EXPECT_TRUE(form.ConTimer->isActive());
  EXPECT_EQ(form.ConTimer->interval(), 500);
  EXPECT_EQ(Control<QTimer>(form, "MakeTimer"), form.MakeTimer);
  EXPECT_FALSE(form.MakeTimer->isActive());
  EXPECT_EQ(form.MakeTimer->interval(), 5000);
}

TEST(ChatFormLoad, StartsWithTheGivenSettings) {
  TSettingsValues given;
  given.ServerAddresses = "127.0.0.1, 127.0.0.2";
  given.ServerPort = "8080";
  given.ConnectionCount = "12";
  given.LoginLinkMode = true;
  given.LoginLink = "/LoginLink?CID=1";
  given.SendAnswer = true;
  given.UserName = "user";
  given.ComputerName = "box";
  given.Domain = "WORKGROUP";
  // The values go in through the constructor and are read back through IDriverSettingsSource, the
  // same interface the driver reads.
  TChatForm form(given);
  IDriverSettingsSource& source = form;
  EXPECT_EQ(source.ServerAddressText(), given.ServerAddresses);
  EXPECT_EQ(source.ServerPortText(), given.ServerPort);
  EXPECT_EQ(source.ConnectionCountText(), given.ConnectionCount);
  EXPECT_TRUE(source.LoginLinkChecked());
  EXPECT_EQ(source.LoginLinkText(), given.LoginLink);
  EXPECT_TRUE(source.SendAnswerChecked());
  EXPECT_EQ(source.UserNameText(), given.UserName);
  EXPECT_EQ(source.ComputerNameText(), given.ComputerName);
  EXPECT_EQ(source.DomainText(), given.Domain);
}

// The driver reads the controls when it needs a value, so an edit made while the window is
// open counts from the next read on.
TEST(ChatFormSettings, EachReadSeesTheControlAsItIsNow) {
  TChatForm form;
  IDriverSettingsSource& source = form;
  struct Case {
    QLineEdit* edit;
    std::function<std::string()> read;
  };
  // Each case pairs an edit with the read that must reflect it; the lambdas capture source by
  // reference and call it only when the loop runs them.
  const std::vector<Case> cases = {
      {form.EdClientIP, [&] { return source.ServerAddressText(); }},
      {form.EdClientPort, [&] { return source.ServerPortText(); }},
      {form.EdMessage, [&] { return source.ConnectionCountText(); }},
      {form.edLoginLink, [&] { return source.LoginLinkText(); }},
      {form.edUsername, [&] { return source.UserNameText(); }},
      {form.edComputername, [&] { return source.ComputerNameText(); }},
      {form.edDomain, [&] { return source.DomainText(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit->objectName().toStdString());
    // The text differs per control, e.g. "typed into EdClientPort", so a read wired to the wrong
    // edit fails.
    const std::string typed = "typed into " + c.edit->objectName().toStdString();
    c.edit->setText(QString::fromStdString(typed));
    EXPECT_EQ(c.read(), typed);
  }
  form.cbLoginLink->setChecked(true);
  EXPECT_TRUE(source.LoginLinkChecked());
  // Checking cbLoginLink must leave SendAnswerChecked false until cbAnswer itself is checked.
  EXPECT_FALSE(source.SendAnswerChecked());
  form.cbAnswer->setChecked(true);
  EXPECT_TRUE(source.SendAnswerChecked());
}

// Before any test runs the status tick already shows the idle figures.
TEST(ChatFormStatus, IdleWindowShowsZeroFiguresAfterTheFirstTick) {
  TChatForm form;
  // WaitUntil keeps Qt's event loop running for up to kPatienceMs, which gives ConTimer the chance
  // to fire and refresh the labels.
  ASSERT_TRUE(guitest::WaitUntil([&] { return form.Label4->text() == "Connected: 0 in 0 ms"; }));
  // IdleCounterText builds "OK: 0 - 0 bytes = 0.00 MB" with the current locale's decimal
  // separator, so the comparison also holds where that separator is a comma.
  EXPECT_EQ(form.lbOKs->text(), guitest::IdleCounterText("OK"));
  EXPECT_EQ(form.lbInfos->text(), guitest::IdleCounterText("Infos"));
  EXPECT_EQ(form.lbSent->text(), guitest::IdleCounterText("Sent"));
  EXPECT_EQ(form.lbGot->text(), guitest::IdleCounterText("Got"));
  EXPECT_TRUE(form.mmInfo->toPlainText().isEmpty());
}

}  // namespace
