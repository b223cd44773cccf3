// The one polling wait of the test suites: conditions that come true on another thread (an
// engine event, a server's count, a thread ending) are looked at every millisecond.
#pragma once
#include <chrono>
#include <functional>

namespace testsupport {

// Polls condition until it holds or limit passes; true when it held. The limit only bounds
// a failing test: a passing one returns as soon as the condition holds.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testsupport
