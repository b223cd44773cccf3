// The window's thread rule: Qt's widgets and the driver's entry points belong to the thread
// that runs the application's event loop, so every call into the window comes from there.
// The driver's engine handlers run on its workers and never call the window; a future
// change that did would corrupt widgets silently, so debug builds stop at such a call.
#pragma once

// True on the application's thread, and before an application exists (nothing else can
// be running the window then).
bool OnMainThread();

// Stops the program with a message naming where, when called on any other thread.
void AssertMainThread(const char* where);

#ifdef NDEBUG
#define LW_ASSERT_MAIN_THREAD() ((void)0)
#else
#define LW_ASSERT_MAIN_THREAD() AssertMainThread(__func__)
#endif
