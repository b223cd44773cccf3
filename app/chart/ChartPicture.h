// The run's chart as a PNG picture, for the console's --chart: drawn on Qt's offscreen
// platform, so it needs no display (a machine without one, CI as root).
#pragma once
#include <string>

#include "driver/RunChartData.h"

// The picture's size in pixels.
inline constexpr int kChartPictureWidth = 1000;
inline constexpr int kChartPictureHeight = 420;

// Draws data into a PNG file at path, replacing it. Returns why it could not, in words, or
// empty when the file is written. Makes an application object for the drawing when the
// program has none (the console has none); the GUI thread's, with one.
std::string WriteChartPicture(const TRunChartData& data, const std::string& path);
