/*
 * Builds a titled group of two selectable labels, the client figures and the latency lines, then
 * retitles and refills both on each Show call. ShowRunning and ShowFinal differ only in the
 * caption they hand to Show, so the caption alone tells a live run from a finished one. The
 * latency text comes from the same line builder the console's summary uses.
 */
#include "app/gui/RunFiguresPanel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "app/headless/LatencyReport.h"

namespace {
// One label holds every distribution, so the lines are joined with newlines rather than split over
// separate labels.
QString LatencyText(const TDriverLatency& latency) {
  QStringList lines;
  for (const std::string& line : LatencyLines(latency)) lines.append(QString::fromStdString(line));
  return lines.join(QLatin1Char('\n'));
}
}  // namespace

TRunFiguresPanel::TRunFiguresPanel(QWidget* parent) : QGroupBox(QString::fromLatin1(kIdleCaption), parent) {
  setObjectName(QStringLiteral("RunFigures"));
  Clients = new QLabel(QStringLiteral("Established: 0, connecting: 0, lost: 0, unnamed infos: 0"), this);
  Clients->setObjectName(QStringLiteral("lbClients"));
  Clients->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long list of causes must not widen the window while a test runs.
  Clients->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Filled from an empty latency value, so the idle panel already shows the lines an empty run
  // gives.
  Latency = new QLabel(LatencyText(TDriverLatency()), this);
  Latency->setObjectName(QStringLiteral("lbLatency"));
  Latency->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A fixed-width font makes characters line up from one latency line to the next.
  Latency->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(4);
  layout->addWidget(Clients);
  layout->addWidget(Latency);
}

void TRunFiguresPanel::ShowRunning(const std::string& clientFigures, const TDriverLatency& latency) {
  Show(kRunningCaption, clientFigures, latency);
}

void TRunFiguresPanel::ShowFinal(const std::string& clientFigures, const TDriverLatency& latency) {
  Show(kFinalCaption, clientFigures, latency);
}

void TRunFiguresPanel::Show(const char* caption, const std::string& clientFigures, const TDriverLatency& latency) {
  setTitle(QString::fromLatin1(caption));
  Clients->setText(QString::fromStdString(clientFigures));
  Latency->setText(LatencyText(latency));
}
