/*
 * Hands the calling thread's OpenSSL state back through OpenSSL's own per-thread stop call.
 */
#include "engine/DnTlsThreadState.h"

#include <openssl/crypto.h>

void DnTlsThreadStop() { OPENSSL_thread_stop(); }
