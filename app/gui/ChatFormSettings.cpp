// The form as the driver's settings source: the controls' texts at the moment the driver
// asks for them.
#include <QCheckBox>
#include <QLineEdit>

#include "app/gui/ChatForm.h"

namespace {
std::string TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }
}  // namespace

std::string TChatForm::ServerAddressText() { return TextOf(EdClientIP); }
std::string TChatForm::ServerPortText() { return TextOf(EdClientPort); }
std::string TChatForm::ConnectionCountText() { return TextOf(EdMessage); }
bool TChatForm::LoginLinkChecked() { return cbLoginLink->isChecked(); }
std::string TChatForm::LoginLinkText() { return TextOf(edLoginLink); }
bool TChatForm::SendAnswerChecked() { return cbAnswer->isChecked(); }
std::string TChatForm::UserNameText() { return TextOf(edUsername); }
std::string TChatForm::ComputerNameText() { return TextOf(edComputername); }
std::string TChatForm::DomainText() { return TextOf(edDomain); }
