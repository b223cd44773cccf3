// A channel stand-in for driver tests: an identity, a custom data slot and a closed flag.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "driver/DriverState.h"
#include "engine/DnInterfaces.h"

class TFakeChannel : public TDnObject, public IDnChannel {
public:
  explicit TFakeChannel(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TFakeChannel() override {
    if (destroyed_) destroyed_->fetch_add(1);
  }

  uint16_t RemotePort() override { return 800; }
  std::string RemoteAddr() override { return "127.0.0.1"; }
  std::string RemoteHost() override { return "localhost"; }
  void SetCustomData(TDnCustomData* value) override { data_.reset(value); }
  TDnCustomData* GetCustomData() override { return data_.get(); }
  void RunRequest(IDnIORequest*) override {}
  bool IsClosed() override { return closed_; }
  bool IsClosing() override { return false; }
  void SetNoDelay(bool) override {}

  bool closed_ = false;

private:
  std::atomic<int>* destroyed_;
  std::unique_ptr<TDnCustomData> data_;
};

// The identity settings the request examples use: user jdoe, computer PC-1, domain CORP,
// server port 800.
inline TDriverSettings ExampleSettings() {
  TDriverSettings s;
  s.UserNameBase = "jdoe";
  s.ComputerNameBase = "PC-1";
  s.DomainBase = "CORP";
  s.ServerPort = 800;
  return s;
}

// A fixed local time: 6 December 2026, 09:05:07.
inline platform::LocalDateTime ExampleTime() {
  platform::LocalDateTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 6;
  t.hour = 9;
  t.minute = 5;
  t.second = 7;
  return t;
}

// Day.month.year dates and a colon as time separator, whatever the machine's locale.
inline const platform::LocaleFormats& ExampleFormats() {
  static const platform::LocaleFormats formats = platform::MakeLocaleFormats("%d.%m.%Y", "%H:%M:%S", ',', '.');
  return formats;
}

// A driver state with the example settings, a tick fixed at 1000 and the example time.
inline void UseExampleEnvironment(TDriverState& state) {
  state.Settings = ExampleSettings();
  state.Clock.Tick = [] { return 1000u; };
  state.Clock.Now = [] { return ExampleTime(); };
  state.Clock.Formats = &ExampleFormats();
}
