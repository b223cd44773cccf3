// Shared by the window tests: the application object on Qt's offscreen platform (made once
// for the test program), condition waits with generous limits, and readers for the status
// labels.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QString>

class QLabel;
class QWidget;

namespace guitest {

// Long enough for a loaded 2-core machine under a sanitizer; never a measure of speed.
constexpr int kPatienceMs = 20000;

// Lets the window handle its events until condition holds; false after kPatienceMs.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = kPatienceMs);

// The first number in a status label ("OK: 12 - 345 bytes ..." gives 12); -1 without one.
int64_t FirstNumber(const QLabel* label);

// Clicks the widget with the mouse, through the application's event delivery.
void Click(QWidget* widget);

// "<caption>: 0 - 0 bytes = 0.00 MB" with this locale's decimal separator.
QString IdleCounterText(const char* caption);

}  // namespace guitest
