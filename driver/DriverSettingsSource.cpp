/*
 * Builds the default settings with the user, computer and domain names read from this host; every
 * other field keeps its declared default.
 */
#include "driver/DriverSettingsSource.h"

#include "driver/HostIdentityText.h"

TSettingsValues DefaultSettingsValues() {
  TSettingsValues values;
  values.UserName = GetUserNameText();
  values.ComputerName = GetComputerNameText();
  values.Domain = GetDomainText();
  return values;
}
