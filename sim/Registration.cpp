/*
 * Parses the query once and fills each of the ten fields from its fixed name; for a repeated name
 * the first pair wins.
 */
#include "sim/Registration.h"

#include "sim/QueryText.h"

Registration ParseRegistration(std::string_view query) {
  const TQueryValues values = ParseQuery(query);
  Registration r;
  r.version = QueryValue(values, "VER");
  r.userId = QueryValue(values, "UID");
  r.computer = QueryValue(values, "CID");
  r.guid = QueryValue(values, "GUID");
  r.domain = QueryValue(values, "Domain");
  r.offline = QueryValue(values, "OLI");
  r.cv = QueryValue(values, "CV");
  r.ch = QueryValue(values, "CH");
  r.channels = QueryValue(values, "AC");
  r.acks = QueryValue(values, "ID");
  return r;
}
