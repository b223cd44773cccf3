// How the clients speak TLS, as the front end gives it at Start.
#pragma once
#include <string>

struct TTlsSettings {
  bool On = false;          // every client speaks TLS
  bool Verify = true;       // the server's certificate must be signed by a trusted authority and name it
  std::string CaFile;       // PEM file of the authorities to trust; empty: the system's
  std::string ServerName;   // the name to send and check; empty: the server address as typed
  bool Resume = true;       // a replacement resumes a session a gone client left
};
