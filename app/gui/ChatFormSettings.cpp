// The form as the driver's settings source: the controls' texts at the moment the driver
// asks for them.
#include <QCheckBox>
#include <QLineEdit>

#include "app/gui/ChatForm.h"
#include "app/gui/MainThread.h"

namespace {
// The driver asks from its entry points, on the main thread; a control read from elsewhere
// would race with the user typing.
std::string TextOf(const QLineEdit* edit) {
  LW_ASSERT_MAIN_THREAD();
  return edit->text().toStdString();
}
bool CheckedOf(const QCheckBox* box) {
  LW_ASSERT_MAIN_THREAD();
  return box->isChecked();
}
}  // namespace

std::string TChatForm::ServerAddressText() { return TextOf(EdClientIP); }
std::string TChatForm::ServerPortText() { return TextOf(EdClientPort); }
std::string TChatForm::ConnectionCountText() { return TextOf(EdMessage); }
bool TChatForm::LoginLinkChecked() { return CheckedOf(cbLoginLink); }
std::string TChatForm::LoginLinkText() { return TextOf(edLoginLink); }
bool TChatForm::SendAnswerChecked() { return CheckedOf(cbAnswer); }
std::string TChatForm::UserNameText() { return TextOf(edUsername); }
std::string TChatForm::ComputerNameText() { return TextOf(edComputername); }
std::string TChatForm::DomainText() { return TextOf(edDomain); }
