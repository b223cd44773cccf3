// Log levels and the logger component that filters messages and builds the text line.
#pragma once
#include <cstdint>
#include <string>

#include "engine/DnComponent.h"

// Lower ordinal means more important.
enum TDnLogLevel {
  llMandatory,
  llCritical,
  llEmergency,
  llSerious,
  llUrgent,
  llImportant,
  llPriority,
  llInformation,
  llLowLevel,
  llTrivial
};

class TDnAbstractLogger : public TDnComponent {
public:
  explicit TDnAbstractLogger(TDnComponent* owner = nullptr) : TDnComponent(owner) {}

  bool ShowProcessId() const { return showProcessId_; }
  void SetShowProcessId(bool value) { showProcessId_ = value; }
  uint8_t ProcessIdWidth() const { return processIdWidth_; }
  // Widths below 3 raise "Invalid parameter passed to function." and keep the old value.
  void SetProcessIdWidth(uint8_t value);
  bool ShowThreadId() const { return showThreadId_; }
  void SetShowThreadId(bool value) { showThreadId_ = value; }
  uint8_t ThreadIdWidth() const { return threadIdWidth_; }
  void SetThreadIdWidth(uint8_t value);
  bool ShowDateTime() const { return showDateTime_; }
  void SetShowDateTime(bool value) { showDateTime_ = value; }
  // Kept with the settings; the stamp itself uses the locale's default format.
  const std::string& DateTimeFormat() const { return dateTimeFormat_; }
  void SetDateTimeFormat(std::string value) { dateTimeFormat_ = std::move(value); }
  TDnLogLevel MinLevel() const { return minLevel_; }
  void SetMinLevel(TDnLogLevel value) { minLevel_ = value; }

  // Called from any thread by the components that report through this logger.
  virtual void LogMsg(TDnLogLevel Level, const std::string& Msg) = 0;

protected:
  // Date-time, process and thread prefixes (each when switched on), then Msg.
  std::string FormatLogLine(const std::string& Msg) const;

private:
  bool showProcessId_ = false;
  uint8_t processIdWidth_ = 5;
  bool showThreadId_ = false;
  uint8_t threadIdWidth_ = 5;
  bool showDateTime_ = false;
  std::string dateTimeFormat_ = "ss.nn.hh mm.dd.yyyy";
  TDnLogLevel minLevel_ = llMandatory;
};

// Logs through logger (when there is one) and swallows any failure of the logger itself:
// the components' own error paths must never be disturbed by their logger.
void DnLogQuietly(TDnAbstractLogger* logger, TDnLogLevel level, const std::string& msg);

// Pads Text on the left with blanks to Width characters; never cuts.
std::string PadLeft(const std::string& Text, size_t Width);
