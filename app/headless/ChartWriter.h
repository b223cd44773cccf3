// How the console has its chart drawn: the drawing needs the window toolkit, which the
// console's own code keeps out of; the program hands it in (app/chart/ChartPicture.h).
#pragma once
#include <functional>
#include <string>

#include "driver/RunChartData.h"

// Writes the chart of data into a PNG file at path; returns why it could not, or empty.
using TChartWriter = std::function<std::string(const TRunChartData& data, const std::string& path)>;
