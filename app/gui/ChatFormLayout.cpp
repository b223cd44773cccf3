// The window's controls and where they sit: the settings in a grid at the top, the status
// labels under them, the memo filling the rest.
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/ChatForm.h"

namespace {

template <class T>
T* Named(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

QLineEdit* Edit(QWidget* parent, const char* name, const std::string& text) {
  auto* edit = Named(new QLineEdit(QString::fromStdString(text), parent), name);
  edit->setCursorPosition(0);
  return edit;
}

// The caption sits left of the box, as the colon in the text asks for.
QCheckBox* CaptionFirstCheckBox(QWidget* parent, const char* name, const char* caption, bool checked) {
  auto* box = Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
  box->setLayoutDirection(Qt::RightToLeft);
  box->setChecked(checked);
  return box;
}

QLabel* Caption(QWidget* parent, const char* name, const char* text, QWidget* buddy) {
  auto* label = Named(new QLabel(QString::fromLatin1(text), parent), name);
  label->setBuddy(buddy);
  return label;
}

QLabel* StatusLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = Named(new QLabel(QString::fromLatin1(text), parent), name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

void TChatForm::CreateControls(const TSettingsValues& initial) {
  setObjectName(QStringLiteral("ChatForm"));
  setWindowTitle(QStringLiteral("Vanehub Loadwright"));

  EdClientIP = Edit(this, "EdClientIP", initial.ServerAddresses);
  EdClientPort = Edit(this, "EdClientPort", initial.ServerPort);
  EdMessage = Edit(this, "EdMessage", initial.ConnectionCount);
  cbLoginLink = CaptionFirstCheckBox(this, "cbLoginLink", "Login Link without Address:", initial.LoginLinkMode);
  edLoginLink = Edit(this, "edLoginLink", initial.LoginLink);
  cbAnswer = CaptionFirstCheckBox(this, "cbAnswer", "SendAnswer:", initial.SendAnswer);
  edUsername = Edit(this, "edUsername", initial.UserName);
  edComputername = Edit(this, "edComputername", initial.ComputerName);
  edDomain = Edit(this, "edDomain", initial.Domain);

  BtStartStop = Named(new QPushButton(QStringLiteral("Start "), this), "BtStartStop");
  BtStartStop->setDefault(true);
  Label4 = StatusLabel(this, "Label4", "Connected:");
  lbOKs = StatusLabel(this, "lbOKs", "OK: 0");
  lbInfos = StatusLabel(this, "lbInfos", "Infos: 0");
  lbSent = StatusLabel(this, "lbSent", "Sent: 0");
  lbGot = StatusLabel(this, "lbGot", "Got: 0");
  lbGot->hide();

  mmInfo = Named(new QPlainTextEdit(this), "mmInfo");
  mmInfo->setReadOnly(true);
  mmInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void TChatForm::ArrangeControls() {
  // Six columns: caption, field, caption, field, caption, field. The edits of one column
  // share a width, so the identity row lines up with the port and count above it.
  auto* settings = new QGridLayout;
  settings->setHorizontalSpacing(8);
  settings->setVerticalSpacing(6);
  for (int column : {1, 3, 5}) settings->setColumnStretch(column, 1);

  auto* addressCaption = Caption(this, "LabelServerAddress", "Server address:\n, separated", EdClientIP);
  settings->addWidget(addressCaption, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  settings->addWidget(EdClientIP, 0, 1, 1, 5, Qt::AlignTop);

  settings->addWidget(Caption(this, "LabelServerPort", "Server port:", EdClientPort), 1, 0);
  settings->addWidget(EdClientPort, 1, 1);
  settings->addWidget(Caption(this, "LabelConnectionCount", "Connection count:", EdMessage), 1, 2);
  settings->addWidget(EdMessage, 1, 3);
  settings->addWidget(BtStartStop, 1, 5);

  settings->addWidget(cbLoginLink, 2, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  settings->addWidget(edLoginLink, 2, 1, 1, 5);
  settings->addWidget(cbAnswer, 3, 0, Qt::AlignLeft | Qt::AlignAbsolute);

  settings->addWidget(Caption(this, "LabelUsername", "Username", edUsername), 4, 0);
  settings->addWidget(edUsername, 4, 1);
  settings->addWidget(Caption(this, "LabelComputername", "Computername", edComputername), 4, 2);
  settings->addWidget(edComputername, 4, 3);
  settings->addWidget(Caption(this, "LabelDomain", "Domain", edDomain), 4, 4);
  settings->addWidget(edDomain, 4, 5);

  auto* rule = Named(new QFrame(this), "StatusRule");
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  // Clients and replies on the left, traffic on the right.
  auto* status = new QGridLayout;
  status->setHorizontalSpacing(24);
  status->setVerticalSpacing(4);
  status->addWidget(Label4, 0, 0);
  status->addWidget(lbOKs, 1, 0);
  status->addWidget(lbSent, 0, 1);
  status->addWidget(lbInfos, 1, 1);
  status->addWidget(lbGot, 2, 0);
  status->setColumnStretch(0, 1);
  status->setColumnStretch(1, 1);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 10, 10, 10);
  page->setSpacing(8);
  page->addLayout(settings);
  page->addWidget(rule);
  page->addLayout(status);
  page->addWidget(mmInfo, 1);

  resize(780, 520);
}
