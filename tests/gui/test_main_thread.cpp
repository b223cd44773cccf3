// The window's thread rule: its calls belong to the application's thread; a debug build
// stops at a call from any other.
#include <gtest/gtest.h>

#include <thread>

#include "GuiTestSupport.h"
#include "app/gui/ChatForm.h"
#include "app/gui/MainThread.h"

namespace {

TEST(MainThread, OnlyTheApplicationsThreadCounts) {
  EXPECT_TRUE(OnMainThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = OnMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, AWindowHandlerCalledFromAnotherThreadStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TChatForm form;
  EXPECT_DEATH(std::thread([&] { form.ConTimerTimer(); }).join(), "ConTimerTimer called off the main thread");
}
#endif

}  // namespace
