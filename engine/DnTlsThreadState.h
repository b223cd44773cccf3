// OpenSSL keeps state for every thread that used it (its random generator, its error queue)
// and frees it as the thread exits, under a lock of its own that its clean-up at process exit
// destroys. A thread nobody joins must hand that state back before it says it is gone: the
// process may end the moment it has, while the thread is still on its way out.
#pragma once

// Frees the calling thread's OpenSSL state now; nothing when it has none. Any thread.
void DnTlsThreadStop();
