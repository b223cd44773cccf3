// The window's controls and where they sit: the settings in a grid at the top, the status
// labels under them in the same columns, the memo, the run's figures and under them the run's
// chart sharing the rest.
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/chart/RunChartPanel.h"
#include "app/gui/ChatForm.h"
#include "app/gui/RunFiguresPanel.h"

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

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, bool checked) {
  auto* box = Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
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
  // Growing figures must not push the columns around while a test runs.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

void TChatForm::CreateControls(const TSettingsValues& initial) {
  setObjectName(QStringLiteral("ChatForm"));
  setWindowTitle(QStringLiteral("Vanehub Loadwright"));

  EdClientIP = Edit(this, "EdClientIP", initial.ServerAddresses);
  EdClientPort = Edit(this, "EdClientPort", initial.ServerPort);
  EdMessage = Edit(this, "EdMessage", initial.ConnectionCount);
  cbLoginLink = CheckBox(this, "cbLoginLink", "Login Link without Address:", initial.LoginLinkMode);
  edLoginLink = Edit(this, "edLoginLink", initial.LoginLink);
  cbAnswer = CheckBox(this, "cbAnswer", "SendAnswer:", initial.SendAnswer);
  cbTls = CheckBox(this, "cbTls", "TLS", initial.Tls.On);
  cbTlsInsecure = CheckBox(this, "cbTlsInsecure", "insecure (no certificate check)", initial.Tls.On && !initial.Tls.Verify);
  edUsername = Edit(this, "edUsername", initial.UserName);
  edComputername = Edit(this, "edComputername", initial.ComputerName);
  edDomain = Edit(this, "edDomain", initial.Domain);

  BtStartStop = Named(new QPushButton(QStringLiteral("Start "), this), "BtStartStop");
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

  FiguresPanel = new TRunFiguresPanel(this);
  lbClients = FiguresPanel->Clients;
  // Nothing to report before the first run.
  BtSaveReport = Named(new QPushButton(QStringLiteral("Save report"), this), "BtSaveReport");
  BtSaveReport->setEnabled(false);

  ChartPanel = new TRunChartPanel(this);
}

void TChatForm::ArrangeControls() {
  // Six columns: caption, field, caption, field, caption, field. The edits of one column
  // share a width, so the identity row lines up with the port and count above it.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  for (int column : {1, 3, 5}) grid->setColumnStretch(column, 1);

  auto* addressCaption = Caption(this, "LabelServerAddress", "Server address:\n, separated", EdClientIP);
  grid->addWidget(addressCaption, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(EdClientIP, 0, 1, 1, 5, Qt::AlignTop);

  grid->addWidget(Caption(this, "LabelServerPort", "Server port:", EdClientPort), 1, 0);
  grid->addWidget(EdClientPort, 1, 1);
  grid->addWidget(Caption(this, "LabelConnectionCount", "Connection count:", EdMessage), 1, 2);
  grid->addWidget(EdMessage, 1, 3);
  grid->addWidget(BtSaveReport, 1, 4);
  grid->addWidget(BtStartStop, 1, 5);

  grid->addWidget(cbLoginLink, 2, 0, Qt::AlignLeft);
  grid->addWidget(edLoginLink, 2, 1, 1, 5);
  grid->addWidget(cbAnswer, 3, 0, Qt::AlignLeft);
  grid->addWidget(cbTls, 3, 2, Qt::AlignLeft);
  grid->addWidget(cbTlsInsecure, 3, 3, 1, 3, Qt::AlignLeft);

  grid->addWidget(Caption(this, "LabelUsername", "Username", edUsername), 4, 0);
  grid->addWidget(edUsername, 4, 1);
  grid->addWidget(Caption(this, "LabelComputername", "Computername", edComputername), 4, 2);
  grid->addWidget(edComputername, 4, 3);
  grid->addWidget(Caption(this, "LabelDomain", "Domain", edDomain), 4, 4);
  grid->addWidget(edDomain, 4, 5);

  // The status under a rule, in the same columns: clients and replies under the captions,
  // traffic under the second caption column.
  auto* rule = Named(new QFrame(this), "StatusRule");
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  grid->addWidget(rule, 5, 0, 1, 6);
  grid->addWidget(Label4, 6, 0, 1, 2);
  grid->addWidget(lbSent, 6, 2, 1, 4);
  grid->addWidget(lbOKs, 7, 0, 1, 2);
  grid->addWidget(lbInfos, 7, 2, 1, 4);
  grid->addWidget(lbGot, 8, 0, 1, 2);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 10, 10, 10);
  page->setSpacing(8);
  page->addLayout(grid);
  page->addWidget(mmInfo, 1);
  page->addWidget(FiguresPanel);
  page->addWidget(ChartPanel, 1);

  resize(860, 820);
}
