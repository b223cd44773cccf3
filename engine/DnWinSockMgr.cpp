/*
 * Activation checks the OS version and starts the socket library; deactivation cleans up only a
 * start that succeeded.
 */
#include "engine/DnWinSockMgr.h"

#include "engine/DnRtl.h"
#include "platform/SocketLibrary.h"

bool TDnWinSockMgr::TurnOn() {
  if (!IsNT4OrLater()) throw EDnException(ErrNeedsNT4SP6, 0);
  started_ = platform::WSAStartup(0x0202) == 0;
  return true;
}

bool TDnWinSockMgr::TurnOff() {
  if (started_) platform::WSACleanup();
  started_ = false;
  return false;
}
