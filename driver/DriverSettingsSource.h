// Where the driver reads the test settings: the window's controls or the command line. The
// driver asks at fixed moments (Start, each new connection, each ramp-up tick, each status
// tick), always on the main thread, so a source may read its controls directly.
#pragma once
#include "driver/LoadShape.h"
#include "driver/PublishSettings.h"
#include "driver/TlsSettings.h"
#include <cstdint>
#include <string>

// All clients together hold at most this many bytes of responses not yet complete, unless
// the front end says otherwise.
inline constexpr uint64_t kDefaultMaxHeldResponseBytes = uint64_t{1} << 30;

class IDriverSettingsSource {
public:
  virtual ~IDriverSettingsSource() = default;

  virtual std::string ServerAddressText() = 0;    // EdClientIP: addresses, comma separated
  virtual std::string ServerPortText() = 0;       // EdClientPort: an integer as text
  virtual std::string ConnectionCountText() = 0;  // EdMessage: the target number of clients
  virtual bool LoginLinkChecked() = 0;            // cbLoginLink
  virtual std::string LoginLinkText() = 0;        // edLoginLink
  virtual bool SendAnswerChecked() = 0;           // cbAnswer
  virtual std::string UserNameText() = 0;         // edUsername
  virtual std::string ComputerNameText() = 0;     // edComputername
  virtual std::string DomainText() = 0;           // edDomain
  // Settings the window has no control for, read at Start.
  // Seconds a client waits for a reply to begin before it is closed and replaced; 0 never.
  virtual uint32_t ReplyTimeOutSeconds() { return 0; }
  // Bytes all clients together may hold for responses not yet complete.
  virtual uint64_t MaxHeldResponseBytes() { return kDefaultMaxHeldResponseBytes; }
  // Local addresses the clients connect from, in turn (see SourceAddresses.h); empty: the
  // kernel picks.
  virtual std::string SourceAddressText() { return {}; }
  // The name of the item in which the server stamps each info line with its publish time
  // (Unix epoch milliseconds); empty: infos carry no stamp to time.
  virtual std::string StampItemText() { return {}; }
  // What the run publishes itself (off by default).
  virtual TPublishSettings PublishSettings() { return {}; }
  // How the load changes over time (the pace of connects, the top-up interval, the target
  // over time, churn); the plain run by default.
  virtual TLoadShape LoadShape() { return {}; }
  // Whether and how the clients speak TLS (off by default).
  virtual TTlsSettings TlsSettings() { return {}; }
};

// The texts of the settings controls, with the window's defaults. The identity fields start
// empty: the front end fills them from the host (see DefaultSettingsValues).
struct TSettingsValues {
  std::string ServerAddresses;
  std::string ServerPort = "800";
  std::string ConnectionCount = "5000";
  bool LoginLinkMode = false;
  std::string LoginLink = "for example: /LoginLink?CID=0000000000000000003c0e0717&POWLANG=7";
  bool SendAnswer = false;
  std::string UserName;
  std::string ComputerName;
  std::string Domain;
  uint32_t ReplyTimeOutSeconds = 0;
  uint64_t MaxHeldResponseBytes = kDefaultMaxHeldResponseBytes;
  std::string SourceAddresses;
  std::string StampItem;
  TPublishSettings Publish;
  TLoadShape Shape;
  TTlsSettings Tls;
};

// The defaults with the identity of this host and account filled in (user, computer and
// domain, asked in this order).
TSettingsValues DefaultSettingsValues();

// A source over fixed values, for the console front end and for tests. The values may be
// changed between the driver's calls (a lowered target, a new port).
class TFixedSettingsSource : public IDriverSettingsSource {
public:
  TFixedSettingsSource() = default;
  explicit TFixedSettingsSource(TSettingsValues values) : Values(std::move(values)) {}

  std::string ServerAddressText() override { return Values.ServerAddresses; }
  std::string ServerPortText() override { return Values.ServerPort; }
  std::string ConnectionCountText() override { return Values.ConnectionCount; }
  bool LoginLinkChecked() override { return Values.LoginLinkMode; }
  std::string LoginLinkText() override { return Values.LoginLink; }
  bool SendAnswerChecked() override { return Values.SendAnswer; }
  std::string UserNameText() override { return Values.UserName; }
  std::string ComputerNameText() override { return Values.ComputerName; }
  std::string DomainText() override { return Values.Domain; }
  uint32_t ReplyTimeOutSeconds() override { return Values.ReplyTimeOutSeconds; }
  uint64_t MaxHeldResponseBytes() override { return Values.MaxHeldResponseBytes; }
  std::string SourceAddressText() override { return Values.SourceAddresses; }
  std::string StampItemText() override { return Values.StampItem; }
  TPublishSettings PublishSettings() override { return Values.Publish; }
  TLoadShape LoadShape() override { return Values.Shape; }
  TTlsSettings TlsSettings() override { return Values.Tls; }

  TSettingsValues Values;
};
