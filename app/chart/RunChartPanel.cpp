/*
 * Builds two Qt line charts side by side and refills them from a TRunChartData. The constructor
 * creates each chart with its axes and series once, keeps pointers to them, and ends with an empty
 * ShowData so both charts start with fitted scales and titles. Each ShowData rebuilds every series
 * from all of the data's points and re-fits every axis with Fit. Each axis sets its range, tick
 * count and label format from the largest value it shows.
 */
#include "app/chart/RunChartPanel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QValueAxis>

namespace {

QValueAxis* Axis(QChart* chart, const char* title, Qt::Alignment side, const QColor& colour) {
  auto* axis = new QValueAxis(chart);
  axis->setTitleText(QString::fromLatin1(title));
  axis->setLabelFormat(QStringLiteral("%.0f"));
  if (colour.isValid()) {
    axis->setLabelsColor(colour);
    axis->setTitleBrush(colour);
  }
  // The axis must be on the chart before a series can attach to it; Series relies on this. The
  // label format set above is only a starting value, because Fit replaces it.
  chart->addAxis(axis, side);
  return axis;
}

QLineSeries* Series(QChart* chart, const char* name, const QColor& colour, QValueAxis* x, QValueAxis* y) {
  auto* series = new QLineSeries(chart);
  series->setName(QString::fromLatin1(name));
  series->setPen(QPen(colour, 2));
  // Qt only attaches axes to a series that is already on the chart, so this order matters.
  chart->addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
  return series;
}

QChart* Chart(const char* name) {
  auto* chart = new QChart;
  chart->setObjectName(QString::fromLatin1(name));
  // A chart that animates would be drawn half-way into the console's picture.
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->legend()->setAlignment(Qt::AlignBottom);
  QFont title = chart->titleFont();
  title.setBold(true);
  chart->setTitleFont(title);
  return chart;
}

// The view takes the chart as its own, so the charts made by Chart need no other parent.
QChartView* View(QWidget* parent, QChart* chart) {
  auto* view = new QChartView(chart, parent);
  view->setObjectName(chart->objectName() + QStringLiteral("View"));
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);
  return view;
}

// The axis from 0 to a round number a little above the largest value, so a steady line does
// not run along the frame, split into round steps; at least to least, so an empty chart
// shows a plain scale.
void Fit(QValueAxis* axis, double largest, double least) {
  // Worked example: largest 95 gives top 99.75 and power 10. The first scale reaching it is {10,
  // 5}, so the axis runs 0 to 100 in 6 ticks. With no data and least 1, top is 1 and {1, 5} is
  // chosen.
  const double top = std::max(largest * 1.05, least);
  const double power = std::pow(10.0, std::floor(std::log10(top)));
  struct TScale {
    double mantissa;
    int steps;
  };
  // Each end divides into its steps evenly: 2.5 in steps of 0.5, 6 in steps of 2, ...
  constexpr TScale kScales[] = {{1, 5}, {1.5, 3}, {2, 4}, {2.5, 5}, {3, 3}, {4, 4}, {5, 5}, {6, 3}, {8, 4}, {10, 5}};
  // This last scale is the fallback in case no scale matches.
  TScale chosen = kScales[std::size(kScales) - 1];
  for (const TScale& scale : kScales)
    if (scale.mantissa * power >= top * (1 - 1e-9)) {
      chosen = scale;
      break;
    }
  axis->setRange(0, chosen.mantissa * power);
  axis->setTickCount(chosen.steps + 1);
  // Whole numbers where the steps are whole.
  const double step = chosen.mantissa * power / chosen.steps;
  // Steps of 20 print as whole numbers; steps of 0.2 (0 to 1 in 5 steps) need %g.
  axis->setLabelFormat(step == std::floor(step) ? QStringLiteral("%.0f") : QStringLiteral("%g"));
}

}  // namespace

TRunChartPanel::TRunChartPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RunChartPanel"));
  // Each colour is shared by a line and its axis labels, so each left or right scale reads as its
  // own line.
  const QColor connectedColour(0x1f, 0x77, 0xb4), repliesColour(0xd6, 0x27, 0x28), spreadColour(0x2c, 0xa0, 0x2c);

  activity_ = Chart("ActivityChart");
  activity_->setTitle(QStringLiteral("Connected clients and replies per second"));
  timeAxis_ = Axis(activity_, "Elapsed (s)", Qt::AlignBottom, QColor());
  connectedAxis_ = Axis(activity_, "Connected", Qt::AlignLeft, connectedColour);
  repliesAxis_ = Axis(activity_, "Replies/s", Qt::AlignRight, repliesColour);
  // One grid is enough; the two axes step differently.
  repliesAxis_->setGridLineVisible(false);
  connected_ = Series(activity_, "Connected", connectedColour, timeAxis_, connectedAxis_);
  replies_ = Series(activity_, "Replies/s", repliesColour, timeAxis_, repliesAxis_);

  spreadChart_ = Chart("SpreadChart");
  afterAxis_ = Axis(spreadChart_, "ms after first arrival", Qt::AlignBottom, QColor());
  clientsAxis_ = Axis(spreadChart_, "Clients with it", Qt::AlignLeft, QColor());
  spread_ = Series(spreadChart_, "Clients with the info", spreadColour, afterAxis_, clientsAxis_);
  // With only one series, the title already names it.
  spreadChart_->legend()->hide();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(View(this, activity_), 3);
  row->addWidget(View(this, spreadChart_), 2);
  // Starts from an empty run so the axes have round scales and the titles are set before any data
  // arrives.
  ShowData(TRunChartData());
}

void TRunChartPanel::ShowData(const TRunChartData& data) {
  QList<QPointF> connected, replies;
  connected.reserve(static_cast<qsizetype>(data.Samples().size()));
  replies.reserve(static_cast<qsizetype>(data.Samples().size()));
  double lastTime = 0, mostConnected = 0, mostReplies = 0;
  // Each point's time goes on the shared time axis; the maxima feed the fits below.
  for (const TChartSample& s : data.Samples()) {
    connected.append(QPointF(s.ElapsedSeconds, static_cast<double>(s.Connected)));
    replies.append(QPointF(s.ElapsedSeconds, s.RepliesPerSecond));
    lastTime = std::max(lastTime, s.ElapsedSeconds);
    mostConnected = std::max(mostConnected, static_cast<double>(s.Connected));
    mostReplies = std::max(mostReplies, s.RepliesPerSecond);
  }
  connected_->replace(connected);
  replies_->replace(replies);
  // A floor of 10 makes a short or empty run still show a scale from 0 to 10.
  Fit(timeAxis_, lastTime, 10);
  Fit(connectedAxis_, mostConnected, 10);
  Fit(repliesAxis_, mostReplies, 10);

  QList<QPointF> spread;
  spread.reserve(static_cast<qsizetype>(data.Spread().size()));
  double lastAfter = 0, mostClients = 0;
  for (const TSpreadPoint& p : data.Spread()) {
    spread.append(QPointF(p.AfterMs, static_cast<double>(p.Clients)));
    lastAfter = std::max(lastAfter, p.AfterMs);
    mostClients = std::max(mostClients, static_cast<double>(p.Clients));
  }
  spread_->replace(spread);
  // Spread times are milliseconds and often small, so this floor is only 1.
  Fit(afterAxis_, lastAfter, 1);
  Fit(clientsAxis_, mostClients, 10);
  const QString id = QString::fromStdString(data.LatestInfoId());
  // Publish-based timing measures from the publish rather than the first arrival, so both titles
  // change with it.
  if (data.SpreadFromPublish()) {
    spreadChart_->setTitle(QStringLiteral("Publish to arrival of info %1").arg(id));
    afterAxis_->setTitleText(QStringLiteral("ms after its publish"));
    return;
  }
  afterAxis_->setTitleText(QStringLiteral("ms after first arrival"));
  spreadChart_->setTitle(id.isEmpty() ? QStringLiteral("Delivery spread of the latest info")
                                      : QStringLiteral("Delivery spread of info %1").arg(id));
}
