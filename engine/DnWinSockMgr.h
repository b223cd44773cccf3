// Starts and stops the socket library for the process.
#pragma once
#include "engine/DnComponent.h"

class TDnWinSockMgr : public TDnComponent {
public:
  explicit TDnWinSockMgr(TDnComponent* owner = nullptr) : TDnComponent(owner) {}
  ~TDnWinSockMgr() override { SetActive(false); }

  // Whether the library start succeeded (a failed start leaves the component active).
  bool Started() const { return started_; }

protected:
  bool TurnOn() override;
  bool TurnOff() override;

private:
  bool started_ = false;
};
