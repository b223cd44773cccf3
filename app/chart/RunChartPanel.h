// The run's chart, drawn with Qt Charts from the toolkit-free figures of TRunChartData: on
// the left connected clients and replies per second over the run (one axis each), on the
// right how many clients had the latest info by each time after its first arrival. The
// window shows it under its memo; the console draws it offscreen into a picture.
//
// Threads: the GUI thread only, like every widget.
#pragma once
#include <QWidget>

#include "driver/RunChartData.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

class TRunChartPanel : public QWidget {
public:
  explicit TRunChartPanel(QWidget* parent = nullptr);

  // Replaces what the charts show with data, axes fitted to it.
  void ShowData(const TRunChartData& data);

  QChart* ActivityChart() const { return activity_; }
  QLineSeries* ConnectedSeries() const { return connected_; }
  QLineSeries* RepliesSeries() const { return replies_; }
  QChart* SpreadChart() const { return spreadChart_; }
  QLineSeries* SpreadSeries() const { return spread_; }

private:
  QChart* activity_ = nullptr;
  QLineSeries* connected_ = nullptr;
  QLineSeries* replies_ = nullptr;
  QValueAxis* timeAxis_ = nullptr;
  QValueAxis* connectedAxis_ = nullptr;
  QValueAxis* repliesAxis_ = nullptr;
  QChart* spreadChart_ = nullptr;
  QLineSeries* spread_ = nullptr;
  QValueAxis* afterAxis_ = nullptr;
  QValueAxis* clientsAxis_ = nullptr;
};
